// A form saves only what it loaded: when its load fails it shows the failure and its Save sends
// nothing, so defaults or empty fields never go out over what the service holds; once loaded, Save
// sends the values read. An encrypted note whose content was never decrypted keeps its envelope.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { useAuthStore } = await import('@/shared/stores/auth')
const GameManagerView = (await import('@/views/games/GameManagerView.vue')).default
const SettingsTab = (await import('@/views/sync/SettingsTab.vue')).default
const TwoFactorCard = (await import('@/views/profile/TwoFactorCard.vue')).default
const NotesView = (await import('@/views/notes/NotesView.vue')).default
const { decryptContent, encryptContent } = await import('@/views/notes/noteCrypto')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const broken = { ok: false, status: 500, error: 'Sunucu hatası' }

let routes: Record<string, unknown> = {}

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  routes = {}
  vi.clearAllMocks()
  api.get.mockImplementation(async (path: string) => routes[path] ?? { ok: false, status: 404, error: 'yok' })
  api.put.mockResolvedValue(ok({}))
  api.post.mockResolvedValue(ok({}))
  api.del.mockResolvedValue(ok({}))
})

const LIVE_MAINTENANCE = {
  isEnabled: true,
  messages: { tr: 'Bakımdayız' },
  defaultLanguage: 'tr',
  variables: { eta: '18:00' },
  bypassIps: ['192.0.2.10'],
}
const PROJECT = { id: 12, name: 'Space Empire', isActive: true, role: 'admin', apiKey: 'k', languages: ['tr'], platforms: [] }

async function maintenanceTab(maintenance: unknown): Promise<VueWrapper> {
  routes = {
    '/gamemanager/projects': ok({ data: [PROJECT] }),
    '/gamemanager/projects/12': ok({ data: PROJECT }),
    '/gamemanager/projects/12/maintenance': maintenance,
  }
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: GameManagerView }] })
  await router.push('/gamemanager?p=12')
  await router.isReady()
  const wrapper = mount({ render: () => h('div', [h(GameManagerView)]) } as never, {
    global: { plugins: [router, PrimeVue], directives: { tooltip: Tooltip } },
    attachTo: document.body,
  }) as VueWrapper
  await flushPromises()
  await wrapper.get('[data-test="gm-tab-maintenance"]').trigger('click')
  return wrapper
}

const LIVE_SETTINGS = { keepVersions: 5, keepDays: 90, trashDays: 60, clipboardKeepItems: 100, clipboardKeepDays: 7 }
const LIVE_RULES = { defaults: [], global: ['*.iso'], device: [] }

async function settingsTab(settings: unknown, rules: unknown): Promise<VueWrapper> {
  routes = { '/sync/settings': settings, '/sync/ignore': rules }
  const wrapper = mount(SettingsTab, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

interface Form {
  form: string
  open: (loads: boolean) => Promise<VueWrapper>
  save: string
  error: string
  sent: [string, unknown]
}

const forms: Form[] = [
  {
    form: 'game-project maintenance',
    open: (loads) => maintenanceTab(loads ? ok({ data: LIVE_MAINTENANCE }) : broken),
    save: 'gm-maintenance-save',
    error: 'gm-maintenance-error',
    sent: ['/gamemanager/projects/12/maintenance', expect.objectContaining(LIVE_MAINTENANCE)],
  },
  {
    form: 'sync retention settings',
    open: (loads) => settingsTab(loads ? ok(LIVE_SETTINGS) : broken, ok(LIVE_RULES)),
    save: 'settings-save',
    error: 'settings-error',
    sent: ['/sync/settings', LIVE_SETTINGS],
  },
  {
    form: 'sync exclusion rules',
    open: (loads) => settingsTab(ok(LIVE_SETTINGS), loads ? ok(LIVE_RULES) : broken),
    save: 'rules-global-save',
    error: 'rules-error',
    sent: ['/sync/ignore', ['*.iso']],
  },
]

describe('a form whose load failed cannot save', { timeout: 30_000 }, () => {
  it.each(forms)('$form: the failure is shown and Save sends nothing', async ({ open, save, error }) => {
    const wrapper = await open(false)
    expect(wrapper.get(`[data-test="${error}"]`).text()).toContain('Sunucu hatası')
    const button = wrapper.get(`[data-test="${save}"]`)
    expect(button.attributes('disabled')).toBeDefined()
    await button.trigger('click')
    await flushPromises()
    expect(api.put).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it.each(forms)('$form: once loaded, Save sends the values read', async ({ open, save, error, sent }) => {
    const wrapper = await open(true)
    expect(wrapper.find(`[data-test="${error}"]`).exists()).toBe(false)
    await wrapper.get(`[data-test="${save}"]`).trigger('click')
    await flushPromises()
    expect(api.put).toHaveBeenCalledWith(...sent)
    wrapper.unmount()
  })
})

describe('the two-factor card offers only what fits the status it loaded', () => {
  it.each([
    { status: 'failed to load', answer: broken, state: '', offers: [], error: 'Sunucu hatası' },
    { status: 'missing on the service (404)', answer: undefined, state: 'kapalı', offers: ['tfa-start'], error: null },
    { status: 'off', answer: ok({ enabled: false }), state: 'kapalı', offers: ['tfa-start'], error: null },
    { status: 'on', answer: ok({ enabled: true, recoveryCodesLeft: 8 }), state: 'açık', offers: ['tfa-renew', 'tfa-off'], error: null },
  ])('$status', async ({ answer, state, offers, error }) => {
    if (answer) routes['/auth/2fa'] = answer
    const wrapper = mount(TwoFactorCard, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.get('[data-test="tfa-state"]').text()).toBe(state)
    const offered = ['tfa-start', 'tfa-renew', 'tfa-off'].filter((name) => wrapper.find(`[data-test="${name}"]`).exists())
    expect(offered).toEqual(offers)
    const shown = wrapper.find('[data-test="tfa-load-error"]')
    expect(shown.exists() ? shown.text() : null).toEqual(error === null ? null : expect.stringContaining(error))
    wrapper.unmount()
  })
})

describe('a form shows no state it did not load', { timeout: 30_000 }, () => {
  it('game-project maintenance says neither on nor off after a failed load, and what was loaded otherwise', async () => {
    const failed = await maintenanceTab(broken)
    expect(failed.get('[data-test="gm-maintenance"]').text()).not.toMatch(/kapalı|AÇIK/)
    expect(failed.find('[data-test="gm-maintenance-toggle"]').exists()).toBe(false)
    failed.unmount()
    const loaded = await maintenanceTab(ok({ data: LIVE_MAINTENANCE }))
    expect(loaded.get('[data-test="gm-maintenance-state"]').text()).toBe('AÇIK')
    loaded.unmount()
  })
})

const STORED_NOTE = {
  id: 7, title: 'Gizli', color: '#1a1a2e', isPinned: false, folderId: null,
  createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-02T00:00:00Z', reminderCount: 0,
}

async function notesView(): Promise<VueWrapper> {
  const wrapper = mount(NotesView, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const typeInto = async (wrapper: VueWrapper, field: string, text: string) => wrapper.get(`[data-test="${field}"]`).setValue(text)

/** Saves, and waits until the request went out (encrypting takes real time). */
async function saveNote(wrapper: VueWrapper, request: typeof api.post) {
  await wrapper.get('[data-test="editor-save"]').trigger('click')
  await vi.waitFor(() => expect(request).toHaveBeenCalled(), { timeout: 20_000 })
  await flushPromises()
}

// Encryption runs 100,000 key-derivation rounds: slow on a loaded machine.
describe('an encrypted note never decrypted keeps its envelope', { timeout: 60_000 }, () => {
  it.each([
    {
      when: 'opened for editing, a password typed over its empty content',
      open: async (envelope: string) => {
        const stored = { ...STORED_NOTE, content: envelope }
        Object.assign(routes, { '/notes': ok([stored]), '/notes/7': ok({ note: stored, images: [], reminders: [] }) })
        const wrapper = await notesView()
        await wrapper.get('[data-test="edit-note"]').trigger('click')
        await flushPromises()
        return wrapper
      },
    },
    {
      when: 'right after it was created, its password typed again',
      open: async (envelope: string) => {
        const created = { ...STORED_NOTE, content: envelope }
        api.post.mockResolvedValueOnce(ok(created))
        routes['/notes/7'] = ok({ note: created, images: [], reminders: [] })
        const wrapper = await notesView()
        await wrapper.get('[data-test="new-note"]').trigger('click')
        await typeInto(wrapper, 'editor-title', 'Gizli')
        await typeInto(wrapper, 'editor-content', 'sır')
        await typeInto(wrapper, 'editor-password', 'pw')
        await saveNote(wrapper, api.post)
        // The editor stays open on the note made, and says so beside its buttons.
        await vi.waitFor(() => expect(wrapper.get('[data-test="dialog-flash"]').text()).toContain('Oluşturuldu'), {
          timeout: 20_000,
        })
        expect(await decryptContent(api.post.mock.calls[0][1].content, 'pw')).toBe('sır')
        return wrapper
      },
    },
  ])('$when', async ({ open }) => {
    const envelope = await encryptContent('sır', 'pw')
    Object.assign(routes, { '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) })
    const wrapper = await open(envelope)
    expect((wrapper.get('[data-test="editor-content"]').element as HTMLTextAreaElement).value).toBe('')
    await typeInto(wrapper, 'editor-title', 'Yeni başlık')
    await typeInto(wrapper, 'editor-password', 'pw')
    await saveNote(wrapper, api.put)
    expect(api.put).toHaveBeenCalledWith('/notes/7', { title: 'Yeni başlık', content: envelope, color: '#1a1a2e' })
    expect(wrapper.get('[data-test="flash"]').text()).toContain('şifreli içerik olduğu gibi kaldı')
    wrapper.unmount()
  })
})
