// @vitest-environment node
// The assistant store against the fake agent, through the real REST client.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const target = vi.hoisted(() => {
  ;(globalThis as { window?: EventTarget }).window ??= new EventTarget()
  return { base: '', token: 'assistant-token' }
})
vi.mock('@/services/config', () => ({
  get API_BASE() {
    return target.base
  },
  SERVICE_ORIGIN: '',
  API_BASE_ORIGIN: '',
  PUBLIC_WEB: '',
  SITE_URL: '',
}))
vi.mock('@/services/tokenStore', () => ({ tokenStore: { get: async () => target.token, set: async () => {}, clear: async () => {} } }))
// The notification store saves through the shell; here it only needs to hold items.
vi.mock('@/platform/store', () => ({ openStoreFile: async () => ({ get: async () => null, set: async () => {}, save: async () => {} }) }))

// @ts-expect-error plain JS module of the test fake
const { startFakeService } = await import('../../../tests/fake-service/server.js')
const assistantModule = await import('./assistant')
const { useAssistantStore, MAX_STEPS, STEP_LIMIT_TEXT, STOPPED_TEXT, EMPTY_REPLY_TEXT } = assistantModule
const { useAssistantPanelState, watchReplies, REPLY_TITLE } = await import('./assistantPanel')
const { useNotificationsStore } = await import('@/shared/stores/notifications')

// eslint-disable-next-line @typescript-eslint/no-explicit-any
let service: any

beforeAll(async () => {
  service = await startFakeService({ allowedOrigins: [] })
  target.base = `${service.url}/api`
})
afterAll(() => service?.close())

beforeEach(() => {
  service.reset()
  service.state.sessions[target.token] = { id: 1, username: 'ayse' }
  setActivePinia(createPinia())
})

function load(answers: unknown[]) {
  service.state.assistant = { answers: [...answers], requests: [], conversations: [], nextId: 7 }
}
const agentBodies = () => (service.state.assistant.requests as Array<{ body: Record<string, unknown> }>).map((r) => r.body)
const entries = () => useAssistantStore().messages.map((m) => ({ role: m.role, text: m.text, ...(m.error ? { error: true } : {}) }))

describe('a turn', () => {
  it('follows "continue" with the resume token until the final answer, then reloads the list', async () => {
    load([
      { status: 'continue', message: 'Dosyalara bakılıyor', resumeToken: 'r1' },
      { status: 'continue', resumeToken: 'r2' },
      { status: 'done', message: '**Bitti**', links: [{ type: 'open', url: 'https://x.test/a', label: 'Aç' }] },
    ])
    const store = useAssistantStore()
    await store.send('  düzenle  ')
    expect(agentBodies()).toEqual([{ message: 'düzenle' }, { conversationId: 7, resumeToken: 'r1' }, { conversationId: 7, resumeToken: 'r2' }])
    expect(entries()).toEqual([
      { role: 'user', text: 'düzenle' },
      { role: 'tool', text: 'Dosyalara bakılıyor' },
      { role: 'assistant', text: '**Bitti**' },
    ])
    expect(store.messages[2].links).toEqual([{ type: 'open', url: 'https://x.test/a', label: 'Aç' }])
    expect(store.conversationId).toBe(7)
    expect(store.loading).toBe(false)
    await vi.waitFor(() => expect(store.conversations.map((c) => c.id)).toEqual([7]))
    // The next turn carries the conversation.
    await store.send('ve sonra?')
    expect(agentBodies()[3]).toEqual({ message: 've sonra?', conversationId: 7 })
  })

  it(`stops after ${MAX_STEPS} "continue" answers with the step-limit entry`, async () => {
    load(Array.from({ length: MAX_STEPS + 5 }, (_, i) => ({ status: 'continue', resumeToken: `r${i}` })))
    const store = useAssistantStore()
    await store.send('uzun iş')
    expect(agentBodies()).toHaveLength(MAX_STEPS)
    expect(entries().at(-1)).toEqual({ role: 'assistant', text: STEP_LIMIT_TEXT, error: true })
    expect(store.continuing).toBe(false)
  })

  it.each([
    ['an empty final message', { status: 'done', message: '' }, { role: 'assistant', text: EMPTY_REPLY_TEXT }],
    ['an error answer', { status: 'error', message: 'Olmadı' }, { role: 'assistant', text: 'Olmadı', error: true }],
    ['a refused call', { httpStatus: 500, error: 'Model meşgul' }, { role: 'assistant', text: 'Model meşgul', error: true }],
    ['a refusal without text', { httpStatus: 502, error: '' }, { role: 'assistant', text: 'Bad Gateway', error: true }],
  ])('%s ends the turn with its entry', async (_, answer, last) => {
    load([answer])
    const store = useAssistantStore()
    await store.send('merhaba')
    expect(entries().at(-1)).toEqual(last)
    expect(store.loading).toBe(false)
  })

  it('a stop aborts the request in flight and says so', async () => {
    load([{ status: 'done', message: 'geç', delayMs: 2_000 }])
    const store = useAssistantStore()
    const turn = store.send('bekle')
    await vi.waitFor(() => expect(agentBodies()).toHaveLength(1))
    store.onProgress('list_storage')
    expect(store.progressKey).toBe('list_storage')
    store.stop()
    await turn
    expect(entries().at(-1)).toEqual({ role: 'assistant', text: STOPPED_TEXT, error: true })
    expect(store.loading).toBe(false)
    expect(store.progressKey).toBeNull()
    // Outside a turn the hub's report is ignored.
    store.onProgress('db_query')
    expect(store.progressKey).toBeNull()
  })
})

describe('confirmation', () => {
  const confirmation = {
    status: 'confirmation',
    message: 'Bu maili göndereyim mi?',
    resumeToken: 'pending-1',
    preview: { to: 'ali@example.com', subject: 'Toplantı', body: 'Yarın 10:00' },
  }

  it('accepting sends the edited subject and body as edits', async () => {
    load([confirmation, { status: 'done', message: 'Gönderildi' }])
    const store = useAssistantStore()
    await store.send('ali’ye mail at')
    const pending = store.messages.at(-1)!
    expect(pending).toMatchObject({ confirm: true, editSubject: 'Toplantı', editBody: 'Yarın 10:00' })
    expect(pending.preview).toEqual(confirmation.preview)
    expect(store.pendingToken).toBe('pending-1')
    // Nothing new is sent while the confirmation waits.
    await store.send('başka bir şey')
    expect(agentBodies()).toHaveLength(1)

    pending.editSubject = 'Toplantı ertelendi'
    await store.respondConfirm(true, pending)
    expect(agentBodies()[1]).toEqual({
      conversationId: 7,
      resumeToken: 'pending-1',
      confirm: true,
      edits: { subject: 'Toplantı ertelendi', body: 'Yarın 10:00' },
    })
    expect(store.messages.some((m) => m.confirm)).toBe(false)
    expect(entries().slice(-2)).toEqual([
      { role: 'user', text: '✅ Onayladım' },
      { role: 'assistant', text: 'Gönderildi' },
    ])
  })

  it('declining sends confirm false and no edits', async () => {
    load([confirmation, { status: 'done', message: 'Vazgeçtim' }])
    const store = useAssistantStore()
    await store.send('mail at')
    await store.respondConfirm(false, store.messages.at(-1))
    expect(agentBodies()[1]).toEqual({ conversationId: 7, resumeToken: 'pending-1', confirm: false })
    expect(entries().at(-2)).toEqual({ role: 'user', text: '❌ İptal' })
  })

  it('a rewrite instruction resumes with the old token', async () => {
    load([confirmation, { ...confirmation, resumeToken: 'pending-2' }])
    const store = useAssistantStore()
    await store.send('mail at')
    const pending = store.messages.at(-1)!
    pending.directive = '  kısalt '
    await store.recompose(pending)
    expect(agentBodies()[1]).toEqual({ conversationId: 7, message: 'kısalt', resumeToken: 'pending-1' })
    expect(store.pendingToken).toBe('pending-2')
  })

  it('an option of a clarification is sent as the next message', async () => {
    load([{ status: 'clarification', message: 'Hangisi?', options: ['A', 'B'] }, { status: 'done', message: 'Tamam B' }])
    const store = useAssistantStore()
    await store.send('sil')
    const question = store.messages.at(-1)!
    expect(question.options).toEqual(['A', 'B'])
    await store.pickOption('B', question)
    expect(question.options).toBeUndefined()
    expect(agentBodies()[1]).toEqual({ message: 'B', conversationId: 7 })
  })
})

describe('attachments and conversations', () => {
  it('an uploaded file goes with the next message and is then cleared', async () => {
    load([{ status: 'done', message: 'Aldım' }])
    const store = useAssistantStore()
    expect(await store.upload(new File(['merhaba'], 'rapor.txt', { type: 'text/plain' }))).toBeNull()
    expect(store.attached).toMatchObject({ fileName: 'rapor.txt', contentType: 'text/plain' })
    const fileId = store.attached!.fileId
    await store.send('')
    expect(agentBodies()[0]).toEqual({ message: '', attachedFile: { fileId, fileName: 'rapor.txt', contentType: 'text/plain' } })
    expect(entries()[0]).toEqual({ role: 'user', text: '📎 rapor.txt' })
    expect(store.attached).toBeNull()
  })

  it('a refused upload answers its error and clears the attachment', async () => {
    service.failures.push({ path: '/api/files/upload', status: 413, body: { error: 'Dosya çok büyük' } })
    const store = useAssistantStore()
    expect(await store.upload(new File(['x'], 'büyük.bin'))).toBe('Dosya çok büyük')
    expect(store.attached).toBeNull()
  })

  it('opens, renames and deletes stored conversations', async () => {
    service.state.assistant = {
      answers: [],
      requests: [],
      nextId: 50,
      conversations: [
        {
          id: 3,
          userId: 1,
          title: 'Eski',
          updatedAt: '2024-05-01T10:00:00Z',
          messages: [
            { role: 'user', content: 'selam', createdAt: '2024-05-01T09:00:00Z' },
            { role: 'assistant', content: 'merhaba', createdAt: 'bozuk' },
          ],
        },
      ],
    }
    const store = useAssistantStore()
    expect(await store.open(3)).toBe(true)
    expect(entries()).toEqual([
      { role: 'user', text: 'selam' },
      { role: 'assistant', text: 'merhaba' },
    ])
    expect(store.messages[0].at).toBe(Date.parse('2024-05-01T09:00:00Z'))
    expect(await store.open(99)).toBe(false)
    expect(store.conversationId).toBe(3)

    expect(await store.rename(3, 'Yeni ad')).toBe(true)
    expect(store.conversations).toEqual([expect.objectContaining({ id: 3, title: 'Yeni ad', messageCount: 2 })])
    const patch = service.requests.find((r: { method: string }) => r.method === 'PATCH')
    expect(patch).toMatchObject({ path: '/api/ai/conversations/3', authorization: `Bearer ${target.token}` })
    expect(await store.rename(99, 'yok')).toBe(false)

    expect(await store.remove(3)).toBe(true)
    expect(store.conversationId).toBeNull()
    expect(store.messages).toEqual([])
    expect(store.conversations).toEqual([])
  })
})

describe('replies while the panel is minimized', () => {
  it('a reply adds one notification and counts as unseen only while minimized', async () => {
    const stop = watchReplies()
    const panel = useAssistantPanelState()
    const notifications = useNotificationsStore()
    const long = `Satır bir\n\n  ${'uzun '.repeat(60)}`
    load([{ status: 'continue', message: 'adım', resumeToken: 'r' }, { status: 'done', message: long }])
    await panel.store.send('yap')
    expect(panel.unseen).toBe(1)
    expect(notifications.items).toHaveLength(1)
    expect(notifications.items[0]).toMatchObject({ kind: 'info', title: REPLY_TITLE, source: 'assistant' })
    expect(notifications.items[0].message).toBe(long.replace(/\s+/g, ' ').trim().slice(0, 160))
    expect(notifications.items[0].message).toHaveLength(160)

    panel.open()
    expect(panel.unseen).toBe(0)
    service.state.assistant.answers.push({ status: 'done', message: 'açıkken' })
    await panel.store.send('yine')
    expect(notifications.items).toHaveLength(1)

    // An error reply while minimized is an error notification; a reopened conversation is none.
    panel.minimize()
    service.state.assistant.answers.push({ status: 'error', message: 'hata' })
    await panel.store.send('bir daha')
    expect(notifications.items[0]).toMatchObject({ kind: 'error', message: 'hata' })
    expect(await panel.store.open(7)).toBe(true)
    expect(notifications.items).toHaveLength(2)
    expect(panel.unseen).toBe(1)
    stop()
  })
})
