// Every view whose loads a selection drives shows the answer for the last thing chosen: a slow
// answer for the old selection arriving after the fast one for the new is dropped, and the next
// action targets what is shown. One table over the views, against the service client and the
// back end's commands.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { SyncNode } from '@/views/sync/syncModel'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
const invoke = vi.hoisted(() => vi.fn())
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke, isShell: () => true }))

const { useAuthStore } = await import('@/shared/stores/auth')
const MailView = (await import('@/views/mail/MailView.vue')).default
const HistoryPanel = (await import('@/views/sync/HistoryPanel.vue')).default
const DeletedTab = (await import('@/views/sync/DeletedTab.vue')).default
const RedisView = (await import('@/views/redisdb/RedisView.vue')).default
const DatabaseView = (await import('@/views/db/DatabaseView.vue')).default
const NotesView = (await import('@/views/notes/NotesView.vue')).default
const StorageView = (await import('@/views/storage/StorageView.vue')).default
const FolderTree = (await import('@/views/storage/FolderTree.vue')).default
const { useFriendsStore } = await import('@/views/friends/friends')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })

// The far side: each call is named "GET <path>", "POST <path>", "<command> <key or table>"; a
// name in `slow` waits until `release` lets its answer go, one in `slowOnce` only its next call.
// An answer given as a function is what the service holds when the call arrives.
let answers: Record<string, unknown> = {}
const slow = new Set<string>()
const slowOnce = new Set<string>()
const waiting = new Map<string, () => void>()

function reply(name: string, fallback: unknown): Promise<unknown> {
  const given = name in answers ? answers[name] : fallback
  const value = typeof given === 'function' ? given() : given
  const held = slow.has(name) || slowOnce.delete(name)
  if (!held) return Promise.resolve(value)
  return new Promise((resolve) => waiting.set(name, () => resolve(value)))
}

async function release(name: string) {
  const go = waiting.get(name)
  if (!go) throw new Error(`no call waits for ${name}`)
  go()
  await flushPromises()
}

function sentBy(method: 'post' | 'del') {
  return api[method].mock.calls.map((call) => (method === 'post' ? [call[0], call[1]] : call[0]))
}

async function click(wrapper: VueWrapper, selector: string, text?: string) {
  const all = wrapper.findAll(selector)
  const target = text === undefined ? all[0] : all.find((node) => node.text().includes(text))
  if (!target) throw new Error(`nothing to click: ${selector} ${text ?? ''}`)
  await target.trigger('click')
  await flushPromises()
}

const confirmShown = (wrapper: VueWrapper) => click(wrapper, '[data-test="confirm"]')

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  answers = {}
  slow.clear()
  slowOnce.clear()
  waiting.clear()
  vi.clearAllMocks()
  api.get.mockImplementation((path: string) => reply(`GET ${path}`, ok([])))
  api.post.mockImplementation((path: string) => reply(`POST ${path}`, ok({})))
  api.put.mockImplementation((path: string) => reply(`PUT ${path}`, ok({})))
  api.del.mockImplementation((path: string) => reply(`DELETE ${path}`, ok({})))
  api.getBlob.mockResolvedValue({ ok: false, status: 404, error: 'yok' })
  invoke.mockImplementation((command: string, args?: { key?: string; table?: string }) =>
    reply([command, args?.key ?? args?.table].filter(Boolean).join(' '), null),
  )
})

interface Outcome {
  shown: string
  sent?: unknown
}

interface Case {
  view: string
  run: () => Promise<Outcome>
  shows: string
  hides: string
  sent?: unknown
}

const mailMessages = (folder: string, page: number) => `GET /mail/messages/ms-1?folder=${folder}&page=${page}&pageSize=50`

async function mailSession(): Promise<VueWrapper> {
  Object.assign(answers, {
    'GET /mail/sessions': ok([{ id: 'ms-1', email: 'a@x' }]),
    'GET /mail/folders/ms-1': ok([{ name: 'INBOX', isInbox: true }, { name: 'Sent', isSent: true }]),
  })
  const wrapper = mount(MailView, { attachTo: document.body })
  await flushPromises()
  await click(wrapper, '[data-test="open-session"]')
  return wrapper
}

const syncNode = (id: string, name: string): SyncNode => ({
  id, name, rootId: 'r', parentId: null, deviceId: 'd', path: name, hash: null, versionId: null, type: 'file',
  size: 1, contentType: 'application/zip', mtime: '', version: 1, state: 'synced',
})

async function connectedRedis(): Promise<VueWrapper> {
  answers.redis_keys = ['big', 'small']
  answers.redis_types = {}
  const wrapper = mount(RedisView, { attachTo: document.body })
  await wrapper.get('[data-test=redis-host]').setValue('r')
  await click(wrapper, '[data-test=redis-connect]')
  return wrapper
}

async function connectedDatabase(): Promise<VueWrapper> {
  answers.db_tables = [{ schema: 'public', name: 'a' }, { schema: 'public', name: 'b' }]
  answers.db_schemas = ['public']
  answers.db_query = { columns: [], rows: [], affected: null, total: null }
  const wrapper = mount(DatabaseView, { attachTo: document.body })
  await wrapper.get('[data-test=db-host]').setValue('h')
  await wrapper.get('[data-test=db-database]').setValue('d')
  await wrapper.get('[data-test=db-username]').setValue('u')
  await click(wrapper, '[data-test=db-connect]')
  return wrapper
}

async function storageAtRoot(): Promise<VueWrapper> {
  answers['GET /storage/items'] = ok({
    items: [{ type: 'folder', id: 1, name: 'A' }, { type: 'folder', id: 2, name: 'B' }],
    breadcrumb: [],
  })
  answers['GET /storage/items?folderId=1'] = ok({ items: [{ type: 'file', id: 10, name: 'a.txt', fileId: 'fa' }], breadcrumb: [{ id: 1, name: 'A' }] })
  answers['GET /storage/items?folderId=2'] = ok({ items: [{ type: 'file', id: 20, name: 'b.txt', fileId: 'fb' }], breadcrumb: [{ id: 2, name: 'B' }] })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: StorageView }] })
  await router.push('/storage/files')
  await router.isReady()
  const wrapper = mount(StorageView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function newStorageFolder(wrapper: VueWrapper, name: string) {
  await click(wrapper, '[data-test="new-folder"]')
  const dialog = wrapper.findAll('input').find((input) => input.attributes('placeholder') === 'Klasör adı')!
  await dialog.setValue(name)
  await click(wrapper, '[data-test="confirm"]')
}

const cases: Case[] = [
  {
    view: 'mail, INBOX (slow) then Sent: Sent is listed and "Sil" deletes from Sent',
    run: async () => {
      answers[mailMessages('INBOX', 1)] = ok({ messages: [{ uniqueId: '7', subject: 'gelen' }], totalCount: 1 })
      answers[mailMessages('Sent', 1)] = ok({ messages: [{ uniqueId: '3', subject: 'giden' }], totalCount: 1 })
      slow.add(mailMessages('INBOX', 1))
      const wrapper = await mailSession()
      await click(wrapper, '[data-test="folder"]', 'Sent')
      await release(mailMessages('INBOX', 1))
      const shown = wrapper.get('.mail__list').text()
      await click(wrapper, '[data-test="delete-message"]')
      await confirmShown(wrapper)
      return { shown, sent: sentBy('del') }
    },
    shows: 'Sent (1)',
    hides: 'gelen',
    sent: ['/mail/message/ms-1/Sent/3'],
  },
  {
    view: 'mail paging, page 2 (slow) then page 3: page 3 stays',
    run: async () => {
      const page = (n: number) => ok({ messages: [{ uniqueId: `p${n}`, subject: `sayfa ${n}` }], totalCount: 120 })
      Object.assign(answers, { [mailMessages('INBOX', 1)]: page(1), [mailMessages('INBOX', 2)]: page(2), [mailMessages('INBOX', 3)]: page(3) })
      slow.add(mailMessages('INBOX', 2))
      const wrapper = await mailSession()
      await click(wrapper, '[data-test="next-page"]')
      await click(wrapper, '[data-test="next-page"]')
      await release(mailMessages('INBOX', 2))
      return { shown: wrapper.get('.mail__list').text() }
    },
    shows: 'sayfa 3',
    hides: 'sayfa 2',
  },
  {
    view: 'sync history, file X (slow) then Y: Y\'s versions, and restore reverts Y',
    run: async () => {
      answers['GET /sync/nodes/X/versions'] = ok([{ id: 9, versionNo: 9, authorUsername: 'xkişi' }])
      answers['GET /sync/nodes/Y/versions'] = ok([{ id: 4, versionNo: 4, authorUsername: 'ykişi' }])
      slow.add('GET /sync/nodes/X/versions')
      const wrapper = mount(HistoryPanel, { props: { node: syncNode('X', 'x.zip') }, attachTo: document.body })
      await flushPromises()
      await wrapper.setProps({ node: syncNode('Y', 'y.zip') })
      await flushPromises()
      await release('GET /sync/nodes/X/versions')
      const shown = wrapper.get('.history__versions').text()
      await click(wrapper, '[data-test="history-restore"]')
      await confirmShown(wrapper)
      return { shown, sent: sentBy('post') }
    },
    shows: 'ykişi',
    hides: 'xkişi',
    sent: [['/sync/nodes/Y/revert', { versionId: 4 }]],
  },
  {
    view: 'deleted items, restore of A (slow) then of B: B\'s versions, and B is restored',
    run: async () => {
      answers['GET /sync/trash'] = ok([{ id: 'A', name: 'a.txt' }, { id: 'B', name: 'b.txt' }])
      answers['GET /sync/nodes/A/versions'] = ok([{ id: 91, versionNo: 91 }])
      answers['GET /sync/nodes/B/versions'] = ok([{ id: 42, versionNo: 42 }])
      slow.add('GET /sync/nodes/A/versions')
      const wrapper = mount(DeletedTab, { attachTo: document.body })
      await flushPromises()
      const rows = wrapper.findAll('[data-test="deleted-restore"]')
      await rows[0].trigger('click')
      await rows[1].trigger('click')
      await flushPromises()
      await release('GET /sync/nodes/A/versions')
      const shown = wrapper.get('[data-test="deleted-version"]').text()
      await click(wrapper, '[data-test="deleted-confirm"]')
      return { shown, sent: sentBy('post') }
    },
    shows: 'v42',
    hides: 'v91',
    sent: [['/sync/nodes/B/restore', { versionId: 42 }]],
  },
  {
    view: 'Redis, key "big" (slow) then "small": the editor holds small, and "Kaydet" writes small\'s key',
    run: async () => {
      answers['redis_get big'] = { keyType: 'string', ttl: -1, value: 'BÜYÜK' }
      answers['redis_get small'] = { keyType: 'string', ttl: -1, value: 'küçük' }
      slow.add('redis_get big')
      const wrapper = await connectedRedis()
      await click(wrapper, '[data-test=tree-key][title="big"]')
      await click(wrapper, '[data-test=tree-key][title="small"]')
      await release('redis_get big')
      const shown = (wrapper.get('[data-test="string-text"]').element as HTMLTextAreaElement).value
      // An unchanged value is not written again, so the save carries an edit.
      await wrapper.get('[data-test="string-text"]').setValue(`${shown}!`)
      await click(wrapper, '[data-test="string-save"]')
      const sets = invoke.mock.calls.filter(([command]) => command === 'redis_set').map(([, args]) => [args.key, args.value])
      return { shown, sent: sets }
    },
    shows: 'küçük',
    hides: 'BÜYÜK',
    sent: [['small', 'küçük!']],
  },
  {
    view: 'database, table a (slow) then b: b\'s columns over b\'s rows, and a row is deleted by b\'s key',
    run: async () => {
      answers['db_columns a'] = [{ name: 'a_id', data_type: 'integer', nullable: false, default: null, is_pk: true }]
      answers['db_columns b'] = [{ name: 'b_id', data_type: 'integer', nullable: false, default: null, is_pk: true }]
      answers['db_table_rows a'] = { columns: ['a_id'], rows: [{ a_id: 1 }], affected: null, total: 1 }
      answers['db_table_rows b'] = { columns: ['b_id'], rows: [{ b_id: 2 }], affected: null, total: 1 }
      answers['db_delete b'] = 1
      slow.add('db_columns a')
      const wrapper = await connectedDatabase()
      await click(wrapper, '[data-test="db-table"]', 'a')
      await click(wrapper, '[data-test="db-table"]', 'b')
      await release('db_columns a')
      const shown = wrapper.get('[data-test="data-grid"]').text()
      await click(wrapper, '[data-test="delete-row"]')
      await confirmShown(wrapper)
      const deletes = invoke.mock.calls.filter(([command]) => command === 'db_delete').map(([, args]) => [args.table, args.pk])
      return { shown, sent: deletes }
    },
    shows: 'b_id',
    hides: 'a_id',
    sent: [['b', { b_id: 2 }]],
  },
  {
    view: 'notes, folder 1 (slow) then folder 2: folder 2\'s notes',
    run: async () => {
      const note = (id: number, title: string) => ({ id, title, content: '', color: '#1a1a2e', folderId: id, updatedAt: '2026-01-01T00:00:00Z' })
      answers['GET /notes/folders'] = ok([{ id: 1, name: 'Bir', noteCount: 1 }, { id: 2, name: 'İki', noteCount: 1 }])
      answers['GET /notes/folders/1/notes'] = ok([note(1, 'birinci klasör notu')])
      answers['GET /notes/folders/2/notes'] = ok([note(2, 'ikinci klasör notu')])
      slow.add('GET /notes/folders/1/notes')
      const wrapper = mount(NotesView, { attachTo: document.body, global: { directives: { tooltip: {} } } })
      await flushPromises()
      await click(wrapper, '.notes__folder-name', 'Bir')
      await click(wrapper, '.notes__folder-name', 'İki')
      await release('GET /notes/folders/1/notes')
      return { shown: wrapper.findAll('[data-test="note-card"]').map((card) => card.text()).join(' | ') }
    },
    shows: 'ikinci klasör notu',
    hides: 'birinci klasör notu',
  },
  {
    view: 'notes, pin X (its reload slow) then Y: both show pinned, as the service holds them',
    run: async () => {
      const pinned = new Set<number>()
      const note = (id: number, title: string) => ({ id, title, content: '', color: '#1a1a2e', folderId: null, isPinned: pinned.has(id), updatedAt: '2026-01-01T00:00:00Z' })
      answers['GET /notes'] = () => ok([note(1, 'x notu'), note(2, 'y notu')])
      answers['POST /notes/1/pin'] = () => (pinned.add(1), ok({}))
      answers['POST /notes/2/pin'] = () => (pinned.add(2), ok({}))
      const wrapper = mount(NotesView, { attachTo: document.body, global: { directives: { tooltip: {} } } })
      await flushPromises()
      const pin = async (title: string) => {
        const card = wrapper.findAll('[data-test="note-card"]').find((node) => node.text().includes(title))!
        await card.get('[aria-label="Sabitle"]').trigger('click')
        await flushPromises()
      }
      slowOnce.add('GET /notes')
      await pin('x notu')
      await pin('y notu')
      await release('GET /notes')
      const shown = wrapper
        .findAll('[data-test="note-card"]')
        .map((card) => `${card.find('[aria-label="Sabitlemeyi kaldır"]').exists() ? 'sabit' : 'serbest'} ${card.text()}`)
      return { shown: shown.join(' | ') }
    },
    shows: 'sabit y notu',
    hides: 'serbest',
  },
  {
    view: 'storage bin, restore A (its tree reload slow) then B: the bin is empty and the tree holds both',
    run: async () => {
      const binned = new Map([[1, 'alfa'], [2, 'beta']])
      const folder = (id: number, name: string) => ({ id, name, parentId: null })
      answers['GET /storage/trash'] = () => ok({ items: [...binned].map(([id, name]) => ({ type: 'folder', id, name, deletedAt: '2026-01-01T00:00:00Z' })) })
      answers['GET /storage/folders/all'] = () => ok([[1, 'alfa'], [2, 'beta']].filter(([id]) => !binned.has(id as number)).map(([id, name]) => folder(id as number, name as string)))
      api.post.mockImplementation((path: string, body: { id: number }) => {
        if (path === '/storage/trash/restore') binned.delete(body.id)
        return reply(`POST ${path}`, ok({}))
      })
      const wrapper = await storageAtRoot()
      await click(wrapper, '[data-test="trash"]')
      slowOnce.add('GET /storage/folders/all')
      await click(wrapper, '[data-test="restore"]')
      await click(wrapper, '[data-test="restore"]')
      await release('GET /storage/folders/all')
      const bin = wrapper.get('[data-test="trash-list"]').text()
      const tree = wrapper.getComponent(FolderTree).text()
      return { shown: `bin: ${bin} tree: ${tree}` }
    },
    shows: 'alfabeta',
    hides: 'beta tree',
  },
  {
    view: 'database, drop table a (its reload slow) then b: the list shows neither',
    run: async () => {
      const wrapper = await connectedDatabase()
      const held = new Set(['a', 'b'])
      answers.db_tables = () => [...held].map((name) => ({ schema: 'public', name }))
      for (const name of held) answers[`db_drop_table ${name}`] = () => (held.delete(name), null)
      slowOnce.add('db_tables')
      for (const name of ['a', 'b']) {
        const row = wrapper.findAll('[data-test="db-table"]').find((node) => node.text().trim() === name)!
        await row.get('[data-test="drop-table"]').trigger('click')
        await confirmShown(wrapper)
      }
      await release('db_tables')
      const rows = wrapper.findAll('[data-test="db-table"]').map((node) => node.text().trim())
      return { shown: rows.length ? `tablolar: ${rows.join(', ')}` : wrapper.get('.conn__side').text() }
    },
    shows: 'Tablo yok.',
    hides: 'tablolar',
  },
  {
    view: 'storage, folder A (slow) then B: B is listed, and "Yeni Klasör" goes into B',
    run: async () => {
      slow.add('GET /storage/items?folderId=1')
      const wrapper = await storageAtRoot()
      await click(wrapper, '[data-test="tile"][data-name="A"]')
      await click(wrapper, '[data-test="tile"][data-name="B"]')
      await release('GET /storage/items?folderId=1')
      const shown = wrapper.get('[data-test="content"]').text()
      await newStorageFolder(wrapper, 'yeni')
      return { shown, sent: sentBy('post') }
    },
    shows: 'b.txt',
    hides: 'a.txt',
    sent: [['/storage/folders', { name: 'yeni', parentId: 2 }]],
  },
  {
    view: 'storage, folder A still loading: "Yeni Klasör" goes into the folder shown',
    run: async () => {
      slow.add('GET /storage/items?folderId=1')
      const wrapper = await storageAtRoot()
      await click(wrapper, '[data-test="tile"][data-name="A"]')
      const shown = wrapper.get('[data-test="content"]').text()
      await newStorageFolder(wrapper, 'yeni')
      return { shown, sent: sentBy('post') }
    },
    shows: 'B',
    hides: 'a.txt',
    sent: [['/storage/folders', { name: 'yeni' }]],
  },
  {
    view: 'friends search, "ab" (slow) then "abc": the results for "abc"',
    run: async () => {
      answers['GET /friends/search?q=ab'] = ok({ users: [{ id: 1, username: 'abdullah' }] })
      answers['GET /friends/search?q=abc'] = ok({ users: [{ id: 2, username: 'abcde' }] })
      slow.add('GET /friends/search?q=ab')
      const store = useFriendsStore()
      const first = store.search('ab')
      await store.search('abc')
      await release('GET /friends/search?q=ab')
      await first
      return { shown: store.searchResults.map((hit) => hit.username).join(' ') }
    },
    shows: 'abcde',
    hides: 'abdullah',
  },
]

// Mounting whole views is slow on a loaded machine.
describe('the latest selection wins', { timeout: 30_000 }, () => {
  it.each(cases)('$view', async ({ run, shows, hides, sent }) => {
    const outcome = await run()
    expect(outcome.shown).toContain(shows)
    expect(outcome.shown).not.toContain(hides)
    if (sent !== undefined) expect(outcome.sent).toEqual(sent)
  })
})
