import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const copyText = vi.hoisted(() => vi.fn())
vi.mock('@/shared/text/copyText', () => ({ copyText }))

const { useAuthStore } = await import('@/shared/stores/auth')
const GameManagerView = (await import('./GameManagerView.vue')).default
const LocMessages = (await import('./LocMessages.vue')).default
const MembersTab = (await import('./MembersTab.vue')).default
const MessagesTab = (await import('./MessagesTab.vue')).default
const GeneralTab = (await import('./GeneralTab.vue')).default
const MaintenanceTab = (await import('./MaintenanceTab.vue')).default
const ConfirmDialog = (await import('@/shared/ui/ConfirmDialog.vue')).default
const { useGameManagerStore } = await import('./gamemanagerStore')
const { PERMISSION_FLAGS } = await import('./gameRules')

const ok = (data?: unknown, message = '') => ({ ok: true, status: 200, data: { data, message } })
const fail = (status: number, error = '') => ({ ok: false, status, error })

function serving(routes: Record<string, unknown>) {
  api.get.mockImplementation(async (path: string) => routes[path.split('?')[0]] ?? fail(404, 'yok'))
}

const NO_FLAGS = Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, false]))
const PROJECT = {
  id: 12,
  name: 'Space Empire',
  isActive: true,
  role: 'maintainer',
  apiKey: 'gm_0123456789',
  languages: ['tr'],
  platforms: ['android'],
  ...NO_FLAGS,
  canViewVersions: true,
}

async function mountView(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: GameManagerView }] })
  await router.push(path)
  await router.isReady()
  const wrapper = mount({ render: () => h('div', [h(GameManagerView)]) } as never, {
    global: { plugins: [router, PrimeVue], directives: { tooltip: Tooltip } },
  })
  await flushPromises()
  return { wrapper, router }
}

const tabIds = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('[data-test^="gm-tab-"]').map((t) => t.attributes('data-test')!.replace('gm-tab-', ''))

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  copyText.mockReset().mockResolvedValue(true)
  useAuthStore().token = 't1'
})

describe('GameManagerView', () => {
  it('opens the project of the query after the list, keeps other keys, and empties p on back', async () => {
    serving({
      '/gamemanager/projects': ok([PROJECT]),
      '/gamemanager/projects/12': ok(PROJECT),
      '/gamemanager/projects/12/versions': ok([{ id: 1, platform: 'android', versions: [] }]),
      '/gamemanager/projects/12/members': ok([]),
    })
    const { wrapper, router } = await mountView('/gamemanager?p=12&x=1')
    expect(api.get.mock.calls.map((c) => c[0]).slice(0, 2)).toEqual(['/gamemanager/projects', '/gamemanager/projects/12'])
    // Only the permitted tabs; one version set gives a badge, no members gives none.
    expect(tabIds(wrapper)).toEqual(['general', 'versions', 'members'])
    expect(wrapper.find('[data-test="gm-badge-versions"]').text()).toBe('1')
    expect(wrapper.find('[data-test="gm-badge-members"]').exists()).toBe(false)
    expect(router.currentRoute.value.query).toEqual({ p: '12', x: '1' })

    await wrapper.find('[data-test="gm-back"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ x: '1' })
    expect(wrapper.find('[data-test="gm-card-12"]').exists()).toBe(true)
  })

  it('shows an admin every tab and the member management, whatever its flags', async () => {
    const admin = { ...PROJECT, ...NO_FLAGS, role: 'admin' }
    serving({
      '/gamemanager/projects': ok([admin]),
      '/gamemanager/projects/12': ok(admin),
      '/gamemanager/projects/12/members': ok([]),
    })
    const { wrapper } = await mountView('/gamemanager?p=12')
    expect(tabIds(wrapper)).toEqual(['general', 'versions', 'errors', 'warnings', 'maintenance', 'members', 'api'])
    await wrapper.find('[data-test="gm-tab-members"]').trigger('click')
    expect(wrapper.find('[data-test="gm-member-add"]').exists()).toBe(true)
  })

  it('keeps a tab picked while the project\'s lists still load', async () => {
    const admin = { ...PROJECT, ...NO_FLAGS, role: 'admin' }
    let membersIn: (answer: unknown) => void = () => {}
    api.get.mockImplementation(async (path: string) => {
      const bare = path.split('?')[0]
      if (bare === '/gamemanager/projects/12/members') return new Promise((resolve) => (membersIn = resolve))
      return ({ '/gamemanager/projects': ok([admin]), '/gamemanager/projects/12': ok(admin) } as Record<string, unknown>)[bare] ?? fail(404, 'yok')
    })
    const { wrapper } = await mountView('/gamemanager?p=12')
    await wrapper.find('[data-test="gm-tab-versions"]').trigger('click')
    membersIn(ok([]))
    await flushPromises()
    expect(wrapper.find('[data-test="gm-versions"]').exists()).toBe(true)
  })

  it('flashes "Proje açılamadı" for a project it cannot open', async () => {
    serving({ '/gamemanager/projects': ok([]) })
    const { wrapper } = await mountView('/gamemanager?p=5')
    expect(wrapper.find('[data-test="gm-flash"]').text()).toBe('Proje açılamadı')
  })

  it.each([
    [fail(409, 'Ad kullanımda'), 'Ad kullanımda'],
    [ok(null, 'Kota doldu'), 'Kota doldu'],
    [{ ok: true, status: 200, data: {} }, 'Oluşturulamadı'],
  ])('a failed create flashes the service error, else the message, else the fixed text (%#)', async (answer, text) => {
    serving({ '/gamemanager/projects': ok([]) })
    api.post.mockResolvedValue(answer)
    const { wrapper } = await mountView('/gamemanager')
    await wrapper.find('[data-test="gm-new"]').trigger('click')
    await wrapper.find('[data-test="gm-new-name"]').setValue('  Yeni  ')
    await wrapper.find('[data-test="gm-new-dialog"]').trigger('submit')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/gamemanager/projects', { name: 'Yeni' })
    expect(wrapper.find('[data-test="gm-flash"]').text()).toBe(text)
  })
})

describe('MembersTab permission table', () => {
  it('clearing the "Gör" head box clears every edit and add box', async () => {
    const { useGameManagerStore } = await import('./gamemanagerStore')
    useGameManagerStore().project = { ...PROJECT, role: 'owner', isOwner: true, canAddMembers: true }
    const member = { id: 3, userId: 2, username: 'mehmet', role: 'maintainer', ...Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, true])) }
    useGameManagerStore().members = [member]
    api.put.mockResolvedValue(ok(null))
    serving({ '/gamemanager/projects/12/members': ok([member]), '/gamemanager/projects/12': ok(PROJECT) })
    const wrapper = mount(MembersTab, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } } })
    expect(wrapper.text()).toContain('6/6 bölüm · API test')
    await wrapper.find('[data-test="gm-member-edit-2"]').trigger('click')
    await wrapper.find('[data-test="gm-col-view"]').setValue(false)
    await wrapper.find('[data-test="gm-member-save"]').trigger('click')
    await flushPromises()
    const body = api.put.mock.calls[0][1] as Record<string, boolean>
    expect(PERMISSION_FLAGS.filter((f) => body[f])).toEqual(['canUseApiTester'])
    expect(wrapper.emitted('flash')!.at(-1)).toEqual(['ok', 'Üye güncellendi'])
  })
})

describe('MessagesTab', () => {
  it('a double click on "Pasifleştir" writes once and shows what the service holds', async () => {
    const { useGameManagerStore } = await import('./gamemanagerStore')
    const store = useGameManagerStore()
    store.project = { ...PROJECT, canEditWarnings: true }
    store.warnings = [{ id: 5, title: 'Bakım', severity: 'warning', isActive: true, messages: { tr: { title: 'Bakım', description: '' } } }] as never
    let answer: (value: unknown) => void = () => {}
    api.put.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = mount(MessagesTab, { props: { kind: 'warning' }, global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } } })
    const toggle = wrapper.find('[data-test="gm-message-toggle"]')
    await toggle.trigger('click')
    await toggle.trigger('click')
    answer(ok(null))
    await flushPromises()
    expect(api.put.mock.calls.map(([, body]) => body)).toEqual([{ isActive: false }])
    expect(wrapper.findAll('[data-test="gm-message"] .chip').map((chip) => chip.text())).toContain('pasif')
  })
})

describe('a project read again keeps what the user typed', () => {
  const mountTab = (tab: unknown) => mount(tab as never, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } } })
  const value = (wrapper: ReturnType<typeof mount>, selector: string) => (wrapper.find(selector).element as HTMLTextAreaElement).value

  it('the description through "Anahtarı yenile", while the new key shows', async () => {
    const store = useGameManagerStore()
    store.project = { ...PROJECT, role: 'admin', description: 'eski' }
    const wrapper = mountTab(GeneralTab)
    await wrapper.find('[data-test="gm-general-description"]').setValue('yeni açıklama')
    api.post.mockResolvedValue(ok({ apiKey: 'gm_new' }))
    serving({ '/gamemanager/projects/12': ok({ ...PROJECT, role: 'admin', description: 'eski', name: 'Space Empire 2', apiKey: 'gm_new' }) })
    wrapper.findComponent(ConfirmDialog).vm.$emit('confirm')
    await flushPromises()
    expect(store.project?.apiKey).toBe('gm_new')
    expect(value(wrapper, '[data-test="gm-general-description"]')).toBe('yeni açıklama')
    expect(value(wrapper, '[data-test="gm-general-name"]')).toBe('Space Empire 2')
  })

  it('bypass addresses typed while the maintenance state loads', async () => {
    const store = useGameManagerStore()
    store.project = { ...PROJECT, canViewMaintenance: true, canEditMaintenance: true }
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    api.get.mockImplementation(async () => {
      await gate
      return ok({ isEnabled: true, messages: { tr: { title: 'Bakım', description: '' } }, variables: {}, defaultLanguage: 'tr', bypassIps: ['192.0.2.1'] })
    })
    const wrapper = mountTab(MaintenanceTab)
    const loading = store.loadMaintenance()
    await wrapper.find('[data-test="gm-maintenance-bypass"]').setValue('198.51.100.7')
    release()
    await loading
    await flushPromises()
    expect(value(wrapper, '[data-test="gm-maintenance-bypass"]')).toBe('198.51.100.7')
    expect(wrapper.find('[data-test="gm-maintenance-state"]').text()).toBe('AÇIK')
    api.put.mockResolvedValue(ok(null))
    await wrapper.find('[data-test="gm-maintenance-save"]').trigger('click')
    await flushPromises()
    expect(api.put.mock.calls[0][1]).toMatchObject({ isEnabled: true, bypassIps: ['198.51.100.7'], messages: { tr: { title: 'Bakım', description: '' } } })
  })
})

describe('LocMessages', () => {
  const texts = { tr: { title: 'Bakım', description: '' }, en: { title: 'Maintenance', description: '' } }

  it('moves the default when the default language is removed', async () => {
    const wrapper = mount(LocMessages, {
      props: { modelValue: texts, languages: ['tr', 'en'], defaultLanguage: 'tr' },
      global: { directives: { tooltip: Tooltip } },
    })
    await wrapper.find('[data-test="gm-loc-remove"]').trigger('click')
    expect(wrapper.emitted('update:modelValue')!.at(-1)).toEqual([{ en: texts.en }])
    expect(wrapper.emitted('update:defaultLanguage')!.at(-1)).toEqual(['en'])
  })

  it('offers no removal of the only language', () => {
    const wrapper = mount(LocMessages, {
      props: { modelValue: { tr: texts.tr }, languages: ['tr'], defaultLanguage: 'tr' },
      global: { directives: { tooltip: Tooltip } },
    })
    expect(wrapper.find('[data-test="gm-loc-remove"]').exists()).toBe(false)
  })
})

describe('ApiTab', () => {
  it('copies the address and the sample, both holding the API key, as sensitive', async () => {
    const ApiTab = (await import('./ApiTab.vue')).default
    const { useGameManagerStore } = await import('./gamemanagerStore')
    useGameManagerStore().project = PROJECT as never
    const wrapper = mount(ApiTab, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } } })
    for (const button of wrapper.findAll('button').filter((b) => b.find('.pi-copy').exists())) await button.trigger('click')
    expect(copyText).toHaveBeenCalledTimes(2)
    for (const [text, options] of copyText.mock.calls) {
      expect(text).toContain(PROJECT.apiKey)
      expect(options).toEqual({ sensitive: true })
    }
  })
})
