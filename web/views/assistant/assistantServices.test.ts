import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ get: vi.fn(), postAbortable: vi.fn(), del: vi.fn(), upload: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { reportAssistantProgress } = await import('@/shared/featureSeams')
const { frameServices } = await import('@/shared/frameServices')
const { useAuthStore } = await import('@/shared/stores/auth')
const { keepTypedWork, keptWorkOf, restoreKeptWork } = await import('@/shared/keptWork')
const { useAssistantStore } = await import('./assistant')
const { useAssistantPanelState } = await import('./assistantPanel')
const { installAssistantServices } = await import('./assistantServices')

let uninstall: () => void

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  useAuthStore().token = 't1'
  uninstall = installAssistantServices()
})
afterEach(() => uninstall())

describe('assistant services', () => {
  it('hub progress reaches a running turn; "assistant:open" and the frame open the panel', async () => {
    let answer!: (value: unknown) => void
    api.postAbortable.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)))
    api.get.mockResolvedValue({ ok: true, status: 200, data: [] })
    const store = useAssistantStore()
    const turn = store.send('bak')
    reportAssistantProgress('ssh_run')
    expect(store.progressKey).toBe('ssh_run')
    answer({ ok: true, status: 200, data: { status: 'done', message: 'ok' } })
    await turn

    const panel = useAssistantPanelState()
    window.dispatchEvent(new CustomEvent('assistant:open'))
    expect(panel.visible).toBe(true)
    panel.minimize()
    frameServices().assistant.open()
    expect(panel.visible).toBe(true)
    expect(frameServices().panels.AssistantPanel).toBeDefined()
  })

  it('signing out empties the chat and the conversation list', async () => {
    const store = useAssistantStore()
    store.messages.push({ id: 1, at: 0, role: 'user', text: 'gizli' })
    store.conversations = [{ id: 3, title: 'Eski' }]
    store.conversationId = 3
    useAuthStore().token = null
    await nextTick()
    expect(store.messages).toEqual([])
    expect(store.conversations).toEqual([])
    expect(store.conversationId).toBeNull()
  })

  it('an unsent prompt outlives a forced sign-out for that account alone and comes back in the opened panel', async () => {
    const store = useAssistantStore()
    const panel = useAssistantPanelState()
    store.draft = 'Son maillerime bak'
    await keepTypedWork(1)
    useAuthStore().token = null
    await nextTick()
    expect(store.draft).toBe('')
    expect(keptWorkOf(1).map((item) => [item.label, item.preview])).toEqual([['Asistan', 'Son maillerime bak']])

    useAuthStore().token = 't2'
    expect(restoreKeptWork(2)).toBeUndefined()
    expect(store.draft).toBe('')
    store.draft = 'yeni'
    expect(restoreKeptWork(1)).toBeUndefined()
    expect(store.draft).toBe('yeni\nSon maillerime bak')
    expect(panel.visible).toBe(true)
    expect(keptWorkOf(1)).toEqual([])
  })

  it('an empty composer keeps nothing', async () => {
    useAssistantStore().draft = '  \n'
    await keepTypedWork(1)
    expect(keptWorkOf(1)).toEqual([])
  })
})
