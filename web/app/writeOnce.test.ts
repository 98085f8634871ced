// Every button that writes acts once: a double click while its write is on its way sends one
// request, and the button shows it busy until the write ends.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import type { Component } from 'vue'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), uploadPut: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const db = vi.hoisted(() => ({
  connect: vi.fn(), close: vi.fn(), tables: vi.fn(), schemas: vi.fn(), columns: vi.fn(), query: vi.fn(), tableRows: vi.fn(),
  insert: vi.fn(), createTable: vi.fn(),
}))
vi.mock('@/views/db/databaseApi', () => ({ databaseApi: db }))
vi.mock('@/views/db/SqlEditor.vue', () => ({ default: { props: ['modelValue', 'schema'], template: '<textarea />' } }))
const redis = vi.hoisted(() => ({ connect: vi.fn(), close: vi.fn(), keys: vi.fn(), types: vi.fn(), get: vi.fn(), set: vi.fn(), command: vi.fn() }))
vi.mock('@/views/redisdb/redisApi', () => ({ redisApi: redis }))
vi.mock('@/views/redisdb/JsonEditor.vue', () => ({ default: { props: ['modelValue'], template: '<pre />' } }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), isShell: () => true }))
vi.mock('@/shared/downloads/downloads', () => ({ useDownloadsStore: () => ({ downloadFile: vi.fn() }), browserDownload: vi.fn() }))
vi.mock('@/shared/deepLinks', () => ({ openLink: vi.fn() }))

const { useAuthStore } = await import('@/shared/stores/auth')
const DatabaseView = (await import('@/views/db/DatabaseView.vue')).default
const RedisView = (await import('@/views/redisdb/RedisView.vue')).default
const NotesView = (await import('@/views/notes/NotesView.vue')).default
const CommunityAppsView = (await import('@/views/community/CommunityAppsView.vue')).default
const CommunityScriptsView = (await import('@/views/community/CommunityScriptsView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })

let routes: Record<string, unknown> = {}

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  routes = {}
  for (const fn of [...Object.values(api), ...Object.values(db), ...Object.values(redis)]) fn.mockReset()
  api.get.mockImplementation(async (path: string) => routes[path] ?? ok([]))
  db.connect.mockResolvedValue(null)
  db.tables.mockResolvedValue([{ schema: 'public', name: 'kisi' }])
  db.schemas.mockResolvedValue(['public'])
  db.query.mockResolvedValue({ columns: [], rows: [], affected: null, total: null })
  db.columns.mockResolvedValue([
    { name: 'id', data_type: 'integer', nullable: false, default: null, is_pk: true },
    { name: 'ad', data_type: 'text', nullable: true, default: null, is_pk: false },
  ])
  db.tableRows.mockResolvedValue({ columns: ['id', 'ad'], rows: [], affected: null, total: 0 })
  redis.connect.mockResolvedValue(null)
  redis.keys.mockResolvedValue([])
  redis.types.mockResolvedValue({})
})

async function show(view: Component): Promise<VueWrapper> {
  const wrapper = mount(view, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const fill = async (wrapper: VueWrapper, fields: Record<string, string>) => {
  for (const [selector, value] of Object.entries(fields)) await wrapper.get(selector).setValue(value)
}
const click = async (wrapper: VueWrapper, selector: string) => {
  await wrapper.get(selector).trigger('click')
  await flushPromises()
}

async function databaseConnected(): Promise<VueWrapper> {
  const wrapper = await show(DatabaseView)
  await fill(wrapper, { '[data-test=db-host]': 'h', '[data-test=db-database]': 'd', '[data-test=db-username]': 'u' })
  await click(wrapper, '[data-test=db-connect]')
  return wrapper
}

const NOTE = { id: 7, title: 'Liste', content: 'süt', color: '#1a1a2e', isPinned: false, folderId: null, updatedAt: '2026-01-02T00:00:00Z' }
const APP = { id: 4, name: 'Yedekçi', shortDescription: '', description: '', media: [] }
const SCRIPT = { id: 9, title: 'Yedek', description: '', category: 'script', authorName: 'ayse', fileName: 'yedek.sh', fileSize: 10 }

const postsTo = (path: string) => () => api.post.mock.calls.filter(([called]) => called === path).length

interface WriteCase {
  button: string
  /** Shows the view with the button ready, its fields filled. */
  open: () => Promise<VueWrapper>
  /** Makes the write wait for `gate`, then succeed. */
  hold: (gate: Promise<void>) => void
  writes: () => number
}

const holdPost = (path: string, answer: unknown) => (gate: Promise<void>) =>
  api.post.mockImplementation(async (called: string) => {
    if (called === path) await gate
    return ok(answer)
  })

const cases: Record<string, WriteCase> = {
  'a database row ("Kaydet" of the row dialog)': {
    button: 'row-save',
    open: async () => {
      const wrapper = await databaseConnected()
      await click(wrapper, '[data-test=db-table]')
      await click(wrapper, '[data-test=new-row]')
      await fill(wrapper, { '[data-test=field-ad]': 'Ayşe' })
      return wrapper
    },
    hold: (gate) => db.insert.mockImplementation(async () => gate),
    writes: () => db.insert.mock.calls.length,
  },
  'a new table ("Oluştur" of "Yeni Tablo")': {
    button: 'new-table-create',
    open: async () => {
      const wrapper = await databaseConnected()
      await click(wrapper, '[data-test=new-table]')
      await fill(wrapper, { '[data-test=new-table-name]': 'urun' })
      return wrapper
    },
    hold: (gate) => db.createTable.mockImplementation(async () => gate),
    writes: () => db.createTable.mock.calls.length,
  },
  'a saved database profile': {
    button: 'db-save',
    open: async () => {
      const wrapper = await show(DatabaseView)
      await fill(wrapper, { '[data-test=db-host]': 'h', '[data-test=db-database]': 'd', '[data-test=db-username]': 'u' })
      return wrapper
    },
    hold: holdPost('/connections', { id: 1 }),
    writes: postsTo('/connections'),
  },
  'a Redis list ("Oluştur" of a new key)': {
    button: 'new-key-create',
    open: async () => {
      const wrapper = await show(RedisView)
      await fill(wrapper, { '[data-test=redis-host]': 'r' })
      await click(wrapper, '[data-test=redis-connect]')
      await click(wrapper, '[data-test=redis-new-key]')
      await fill(wrapper, { '[data-test=new-key-name]': 'kuyruk', '[data-test=new-key-type]': 'list' })
      await fill(wrapper, { '[data-test=new-key-dialog] .rd__inline input': 'iş-1' })
      return wrapper
    },
    hold: (gate) =>
      redis.command.mockImplementation(async (_id: string, args: string[]) => {
        if (args[0] === 'EXISTS') return 0
        await gate
        return 1
      }),
    writes: () => redis.command.mock.calls.filter(([, args]) => args[0] === 'RPUSH').length,
  },
  'a note folder': {
    button: 'folder-save',
    open: async () => {
      const wrapper = await show(NotesView)
      await click(wrapper, '[data-test=new-folder]')
      await fill(wrapper, { '[data-test=folder-name]': 'Çift' })
      return wrapper
    },
    hold: holdPost('/notes/folders', { id: 3, name: 'Çift' }),
    writes: postsTo('/notes/folders'),
  },
  'a reminder': {
    button: 'reminder-add',
    open: async () => {
      routes = { '/notes': ok([NOTE]), '/notes/7': ok({ note: NOTE, images: [], reminders: [] }), '/notes/telegram/status': ok({ isLinked: false }) }
      const wrapper = await show(NotesView)
      await click(wrapper, '[data-test=edit-note]')
      await click(wrapper, '[data-test=add-reminder]')
      await fill(wrapper, { '[data-test=reminder-form] input[type=date]': '2030-01-02', '[data-test=reminder-form] input[type=time]': '09:30' })
      return wrapper
    },
    hold: holdPost('/notes/7/reminders', { id: 5, reminderType: 'once', channel: 'email', reminderMessage: 'Liste' }),
    writes: postsTo('/notes/7/reminders'),
  },
  'a comment on a community app': {
    button: 'send-comment',
    open: async () => {
      routes = { '/community-apps/4': ok(APP) }
      api.get.mockImplementation(async (path: string) =>
        path.startsWith('/community-apps?') ? ok({ apps: [APP], totalPages: 1 }) : (routes[path] ?? ok([])),
      )
      const wrapper = await show(CommunityAppsView)
      await click(wrapper, '[data-test=app-card]')
      await click(wrapper, '[data-test=detail-comments]')
      await fill(wrapper, { '[data-test=comment-text]': 'Harika' })
      return wrapper
    },
    hold: holdPost('/community-apps/4/comments', { id: 1, comment: 'Harika' }),
    writes: postsTo('/community-apps/4/comments'),
  },
  'a version of a community app ("Ekle" under "Yeni Sürüm")': {
    button: 'add-version',
    open: async () => {
      routes = { '/community-apps/my-apps': ok([APP]) }
      api.get.mockImplementation(async (path: string) =>
        path.startsWith('/community-apps?') ? ok({ apps: [], totalPages: 1 }) : (routes[path] ?? ok([])),
      )
      const wrapper = await show(CommunityAppsView)
      await click(wrapper, '[data-test=tab-mine]')
      await click(wrapper, '[data-test=manage]')
      await fill(wrapper, { '[data-test=version-number]': '1.3.0' })
      return wrapper
    },
    hold: holdPost('/community-apps/4/versions', { id: 12, version: '1.3.0' }),
    writes: postsTo('/community-apps/4/versions'),
  },
  'a comment on a community script': {
    button: 'send-comment',
    open: async () => {
      api.get.mockImplementation(async (path: string) =>
        path.startsWith('/community?') ? ok({ scripts: [SCRIPT], total: 1, totalPages: 1 }) : path === '/community/9' ? ok({ comments: [] }) : ok([]),
      )
      const wrapper = await show(CommunityScriptsView)
      await click(wrapper, '[data-test=script-card]')
      await fill(wrapper, { '[data-test=comment-text]': 'Teşekkürler' })
      return wrapper
    },
    hold: holdPost('/community/9/comments', { id: 2, comment: 'Teşekkürler' }),
    writes: postsTo('/community/9/comments'),
  },
}

describe('a double click on a button that writes', { timeout: 30_000 }, () => {
  it.each(Object.entries(cases))('writes %s once, busy until the write ends', async (_, { button, open, hold, writes }) => {
    const wrapper = await open()
    let release = () => {}
    hold(new Promise<void>((resolve) => (release = resolve)))
    const target = wrapper.get(`[data-test="${button}"]`)
    await target.trigger('click')
    await target.trigger('click')
    await flushPromises()
    expect(target.attributes('disabled')).toBeDefined()
    expect(target.attributes('aria-busy')).toBe('true')
    release()
    await flushPromises()
    expect(writes()).toBe(1)
    wrapper.unmount()
  })
})

// What the user typed into a box while the text before it was on its way stays when the answer
// comes: the answer clears only what it sent.
interface TypedCase {
  box: string
  send: string
  open: () => Promise<VueWrapper>
  hold: (gate: Promise<void>) => void
}

const typedCases: Record<string, TypedCase> = {
  'the Redis console': {
    box: 'console-input',
    send: 'console-run',
    open: async () => {
      const wrapper = await show(RedisView)
      await fill(wrapper, { '[data-test=redis-host]': 'r' })
      await click(wrapper, '[data-test=redis-connect]')
      return wrapper
    },
    hold: (gate) => redis.command.mockImplementation(async () => (await gate, 'OK')),
  },
  'a comment on a community script': { box: 'comment-text', send: 'send-comment', open: cases['a comment on a community script'].open, hold: cases['a comment on a community script'].hold },
  'a comment on a community app': { box: 'comment-text', send: 'send-comment', open: cases['a comment on a community app'].open, hold: cases['a comment on a community app'].hold },
}

describe('a box typed into while its text is on its way', { timeout: 30_000 }, () => {
  it.each(Object.entries(typedCases))('%s keeps the next text when the answer comes', async (_, { box, send, open, hold }) => {
    const wrapper = await open()
    let release = () => {}
    hold(new Promise<void>((resolve) => (release = resolve)))
    await fill(wrapper, { [`[data-test="${box}"]`]: 'ilk' })
    await wrapper.get(`[data-test="${send}"]`).trigger('click')
    await fill(wrapper, { [`[data-test="${box}"]`]: 'ikinci' })
    release()
    await flushPromises()
    expect((wrapper.get(`[data-test="${box}"]`).element as HTMLInputElement).value).toBe('ikinci')
    wrapper.unmount()
  })
})
