// @vitest-environment jsdom
// jsdom: the Markdown sanitiser needs a faithful HTML parser.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  listen: ipc.listen,
  isShell: ipc.isShell,
}))
const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
vi.mock('@/services/deviceInfo', () => ({ getDeviceInfo: async () => ({ deviceName: 'pc', platform: 'linux' }) }))

import { pressEscape } from '@/shared/testing/keys'

const { useAuthStore } = await import('@/shared/stores/auth')
const { clearDeviceCache } = await import('./syncApi')
const { resetSyncListening, useSyncStore } = await import('./syncStore')
const DeviceSetupDialog = (await import('./DeviceSetupDialog.vue')).default
const HistoryPanel = (await import('./HistoryPanel.vue')).default
const DevicesTab = (await import('./DevicesTab.vue')).default
const SettingsTab = (await import('./SettingsTab.vue')).default
const SyncView = (await import('./SyncView.vue')).default
const SyncRootPanel = (await import('./SyncRootPanel.vue')).default
const AddRootDialog = (await import('./AddRootDialog.vue')).default
const SharesTab = (await import('./SharesTab.vue')).default
const ConflictDialog = (await import('./ConflictDialog.vue')).default
const { installFriendsHooks } = await import('@/shared/featureSeams')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
let commandAnswers: Record<string, unknown>
let service: Record<string, unknown>

const commands = (name: string) => ipc.invoke.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args)
const sent = (method: 'post' | 'put', path: string) => api[method].mock.calls.filter(([p]) => p === path).map(([, body]) => body)

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  useAuthStore().user = { id: 42, username: 'emre', isAdmin: false, badge: 'none' }
  clearDeviceCache()
  resetSyncListening()
  commandAnswers = { sync_config: { deviceId: 7, name: 'Dizüstü', roots: [], mirrors: [], mirrorRoot: null } }
  service = {}
  ipc.isShell.mockReturnValue(true)
  ipc.invoke.mockReset().mockImplementation(async (cmd: string) => commandAnswers[cmd] ?? null)
  ipc.listen.mockReset().mockResolvedValue(() => {})
  for (const method of ['get', 'post', 'put', 'del'] as const) {
    api[method].mockReset().mockImplementation(async (path: string) => {
      const key = `${method.toUpperCase()} ${path}`
      return key in service ? ok(service[key]) : { ok: false, status: 404, error: `no ${key}` }
    })
  }
})

afterEach(() => {
  document.body.innerHTML = ''
  vi.useRealTimers()
})

// jsdom lays nothing out and has no ResizeObserver: windowed lists measure a screen of 0 px.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

describe('DeviceSetupDialog', () => {
  it('takes over a known registration: rekey, then the engine starts', async () => {
    commandAnswers.sync_resume = { found: true, device: { id: 5, name: 'Eski PC' } }
    const wrapper = mount(DeviceSetupDialog, { props: { devices: [], reason: 'sync' } })
    await flushPromises()
    expect(wrapper.text()).toContain('Eski PC')
    await wrapper.get('[data-test=setup-resume]').trigger('click')
    await flushPromises()
    expect(ipc.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['sync_resume', 'sync_rekey', 'sync_start'])
    // Every command that carries the token names the account: each has its own device here.
    expect(commands('sync_resume')[0]).toMatchObject({ token: 'tok', account: '42' })
    expect(commands('sync_rekey')[0]).toMatchObject({ token: 'tok', account: '42', deviceId: 5 })
    expect(commands('sync_start')[0]).toMatchObject({ token: 'tok', account: '42' })
    expect(wrapper.emitted('done')).toHaveLength(1)
  })

  it('"Hayır, yeni kayıt" shows the naming form without looking again; one letter cannot be saved', async () => {
    commandAnswers.sync_resume = { found: true, device: { id: 5, name: 'Eski PC' } }
    const wrapper = mount(DeviceSetupDialog, { props: { devices: [], reason: 'clipboard' } })
    await flushPromises()
    await wrapper.get('[data-test=setup-new]').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('Pano havuzu')
    await wrapper.get('[data-test=setup-name]').setValue('  x ')
    expect(wrapper.get('[data-test=setup-save]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-test=setup-name]').setValue(' İş PC ')
    await wrapper.get('[data-test=setup-save]').trigger('click')
    await flushPromises()
    expect(commands('sync_resume')).toHaveLength(1)
    expect(commands('sync_register')[0]).toMatchObject({
      account: '42',
      name: 'İş PC',
      platform: 'linux',
      replaceDeviceId: null,
      roots: [],
      mirrorRoot: null,
    })
    expect(commands('sync_start')).toHaveLength(1)
  })

  it('shows the failure and stays open', async () => {
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'sync_register') throw 'Ad kullanımda'
      return null
    })
    const wrapper = mount(DeviceSetupDialog, { props: { devices: [], reason: 'sync' } })
    await flushPromises()
    await wrapper.get('[data-test=setup-save]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=setup-error]').text()).toBe('Ad kullanımda')
    expect(wrapper.emitted('done')).toBeUndefined()
    expect(commands('sync_start')).toHaveLength(0)
  })

  it('stays open on Escape while "Kaydet" registers, and registers once', async () => {
    let answer: () => void = () => {}
    ipc.invoke.mockImplementation((cmd: string) => (cmd === 'sync_register' ? new Promise<void>((resolve) => (answer = resolve)) : Promise.resolve(null)))
    const wrapper = mount(DeviceSetupDialog, { props: { devices: [], reason: 'sync' }, attachTo: document.body })
    await flushPromises()
    await wrapper.get('[data-test=setup-save]').trigger('click')
    await wrapper.get('[data-test=setup-name]').trigger('keyup.enter')
    pressEscape(wrapper.get('[data-test=setup-name]').element)
    expect(wrapper.emitted('cancel')).toBeUndefined()
    answer()
    await flushPromises()
    expect(commands('sync_register')).toHaveLength(1)
    expect(wrapper.emitted('done')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('HistoryPanel', () => {
  const node = (name: string, contentType: string) => ({
    id: '40',
    rootId: '7:Docs',
    parentId: null,
    deviceId: '7',
    path: `Docs/${name}`,
    hash: 'h',
    versionId: '2',
    name,
    type: 'file' as const,
    size: 10,
    contentType,
    mtime: '',
    version: 2,
    state: 'synced' as const,
  })

  beforeEach(() => {
    service['GET /sync/nodes/40/versions'] = [
      { id: 2, versionNo: 2, isCurrent: true },
      { id: 1, versionNo: 1, isCurrent: false },
    ]
  })

  // jsdom's Blob cannot be read back: the answer carries a readable stand-in.
  function blob(text: string, type: string) {
    const bytes = new TextEncoder().encode(text)
    const body = { type, text: async () => text, arrayBuffer: async () => bytes.buffer }
    api.getBlob.mockResolvedValue({ ok: true, status: 200, blob: body, contentType: type })
  }

  it('renders Markdown without its script', async () => {
    blob('# Başlık\n\n<script>window.bad = 1</script><img src=x onerror="window.bad=2">', 'text/markdown')
    const wrapper = mount(HistoryPanel, { props: { node: node('not.md', 'text/markdown') } })
    await flushPromises()
    const html = wrapper.get('[data-test=history-markdown]')
    expect(html.find('h1').text()).toBe('Başlık')
    expect(html.find('script').exists()).toBe(false)
    expect(html.html()).not.toContain('onerror')
  })

  it('shows text exactly as written', async () => {
    blob('<b>&amp;</b>', 'text/plain')
    const wrapper = mount(HistoryPanel, { props: { node: node('a.txt', 'text/plain') } })
    await flushPromises()
    const pre = wrapper.get('[data-test=history-text]')
    expect(pre.text()).toBe('<b>&amp;</b>')
    expect(pre.find('b').exists()).toBe(false)
  })

  it('shows a PDF as a PDF in a frame that cannot act as the page', async () => {
    const urls: Blob[] = []
    URL.createObjectURL = vi.fn((b: Blob) => {
      urls.push(b)
      return 'blob:pdf'
    })
    URL.revokeObjectURL = vi.fn()
    blob('<script>parent.__ORVANE_IPC__</script>', 'text/html')
    const wrapper = mount(HistoryPanel, { props: { node: node('r.pdf', 'application/pdf') } })
    await flushPromises()
    expect(urls.map((b) => b.type)).toEqual(['application/pdf'])
    expect(wrapper.get('[data-test=history-pdf]').attributes('sandbox')).toBe('')
  })

  it('draws only the versions on screen of thousands; a far one previews its own content', async () => {
    service['GET /sync/nodes/40/versions'] = Array.from({ length: 5000 }, (_, i) => ({ id: 5000 - i, versionNo: 5000 - i, isCurrent: i === 0 }))
    api.getBlob.mockImplementation(async (path: string) => {
      const text = `içerik ${path.split('/')[3]}`
      return { ok: true, status: 200, blob: { type: 'text/plain', text: async () => text }, contentType: 'text/plain' }
    })
    const wrapper = mount(HistoryPanel, { props: { node: node('a.txt', 'text/plain') }, attachTo: document.body })
    await flushPromises()
    const drawn = () => wrapper.findAll('[data-test=history-version]')
    expect(drawn().length).toBeLessThan(100)
    const list = wrapper.get('.history__versions')
    list.element.scrollTop = 4999 * 52
    await list.trigger('scroll')
    const last = drawn().find((row) => row.find('strong').text() === 'v1')!
    expect(drawn().length).toBeLessThan(100)
    await last.trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=history-text]').text()).toBe('içerik 1')
    expect(wrapper.get('[data-test=history-download]').text()).toBe('v1 indir')
    wrapper.unmount()
  })

  it('restores the chosen version and reports the change', async () => {
    blob('x', 'text/plain')
    service['POST /sync/nodes/40/revert'] = {}
    const wrapper = mount(HistoryPanel, { props: { node: node('a.txt', 'text/plain') }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.get('[data-test=history-restore]').attributes('disabled')).toBeDefined()
    await wrapper.findAll('[data-test=history-version]')[1].trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=history-restore]').trigger('click')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(sent('post', '/sync/nodes/40/revert')).toEqual([{ versionId: 1 }])
    expect(commands('sync_pull_now')).toHaveLength(1)
    expect(wrapper.emitted('changed')).toHaveLength(1)
  })
})

describe('DevicesTab', () => {
  beforeEach(async () => {
    service['GET /sync/devices'] = [
      { id: 7, name: 'Dizüstü' },
      { id: 3, name: 'Eski Mac', status: 'active' },
      { id: 4, name: 'Çalıntı', status: 'revoked' },
    ]
    await useSyncStore().refresh()
  })

  it('offers demotion only for other devices that are not demoted yet', () => {
    const wrapper = mount(DevicesTab)
    const cards = wrapper.findAll('[data-test=device-card]')
    expect(cards.map((c) => c.find('[data-test=device-demote]').exists())).toEqual([false, true, false])
  })

  it('demotes at once with an empty code when the service needs none', async () => {
    service['POST /sync/devices/3/revoke/request'] = { required: false, method: 'email', maskedEmail: '' }
    service['POST /sync/devices/3/revoke'] = { ok: true }
    const wrapper = mount(DevicesTab)
    await wrapper.findAll('[data-test=device-demote]')[0].trigger('click')
    await wrapper.get('[data-test=demote-request]').trigger('click')
    await flushPromises()
    expect(sent('post', '/sync/devices/3/revoke')).toEqual([{ code: '' }])
    expect(wrapper.emitted('flash')).toEqual([['Eski Mac düşürüldü']])
    expect(wrapper.find('[data-test=demote-dialog]').exists()).toBe(false)
    expect(commands('sync_unlink')).toHaveLength(0)
  })

  it('asks for a TOTP code of at least six characters', async () => {
    service['POST /sync/devices/3/revoke/request'] = { required: true, method: 'totp' }
    service['POST /sync/devices/3/revoke'] = { ok: true }
    const wrapper = mount(DevicesTab)
    await wrapper.findAll('[data-test=device-demote]')[0].trigger('click')
    await wrapper.get('[data-test=demote-request]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=demote-code-text]').text()).toContain('doğrulama uygulamasındaki')
    await wrapper.get('[data-test=demote-code]').setValue('12345')
    expect(wrapper.get('[data-test=demote-submit]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-test=demote-code]').setValue(' 123456 ')
    await wrapper.get('[data-test=demote-submit]').trigger('click')
    await flushPromises()
    expect(sent('post', '/sync/devices/3/revoke')).toEqual([{ code: '123456' }])
  })
})

describe('SettingsTab', () => {
  it('sends null for unlimited fields, kept or emptied, and an empty list for blank rules', async () => {
    service['GET /sync/settings'] = { keepVersions: 5, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 }
    service['GET /sync/ignore'] = { defaults: ['.git/'], global: ['*.iso'], device: [] }
    service['PUT /sync/settings'] = {}
    service['PUT /sync/ignore'] = []
    const wrapper = mount(SettingsTab)
    await flushPromises()
    await wrapper.get('[data-test=setting-keepVersions]').setValue('')
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await flushPromises()
    expect(sent('put', '/sync/settings')).toEqual([
      { keepVersions: null, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 },
    ])
    expect((wrapper.get('[data-test=rules-global]').element as HTMLTextAreaElement).value).toBe('*.iso')
    await wrapper.get('[data-test=rules-global]').setValue('  \n\n   ')
    await wrapper.get('[data-test=rules-global-save]').trigger('click')
    await flushPromises()
    expect(sent('put', '/sync/ignore')).toEqual([[]])
    expect(wrapper.emitted('flash')).toEqual([['Ayarlar kaydedildi'], ['Ortak kurallar kaydedildi']])
  })
})

describe('SettingsTab keeps what the user typed', () => {
  const field = (wrapper: ReturnType<typeof mount>, name: string) => wrapper.get(`[data-test=${name}]`).element as HTMLInputElement

  it('in this device\'s rules when the common rules are saved and both boxes reload', async () => {
    service['GET /sync/settings'] = { keepVersions: 5, keepDays: 10, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 }
    service['GET /sync/ignore'] = { defaults: [], global: ['*.iso'], device: ['build/'] }
    service['PUT /sync/ignore'] = []
    const wrapper = mount(SettingsTab)
    await flushPromises()
    await wrapper.get('[data-test=rules-device]').setValue('build/\nnode_modules/')
    await wrapper.get('[data-test=rules-global]').setValue('*.iso\n*.tmp')
    service['GET /sync/ignore'] = { defaults: [], global: ['*.iso', '*.tmp'], device: ['build/'] }
    await wrapper.get('[data-test=rules-global-save]').trigger('click')
    await flushPromises()
    expect(sent('put', '/sync/ignore')).toEqual([['*.iso', '*.tmp']])
    expect(field(wrapper, 'rules-device').value).toBe('build/\nnode_modules/')
    expect(field(wrapper, 'rules-global').value).toBe('*.iso\n*.tmp')
  })

  it('in rules and retention fields typed while they load', async () => {
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    service['GET /sync/settings'] = { keepVersions: 5, keepDays: 10, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 }
    service['GET /sync/ignore'] = { defaults: [], global: ['*.iso'], device: [] }
    const answer = api.get.getMockImplementation()!
    api.get.mockImplementation(async (path: string) => {
      await gate
      return answer(path)
    })
    const wrapper = mount(SettingsTab)
    await wrapper.get('[data-test=rules-global]').setValue('*.bak')
    await wrapper.get('[data-test=setting-trashDays]').setValue('7')
    release()
    await flushPromises()
    expect(field(wrapper, 'rules-global').value).toBe('*.bak')
    expect(field(wrapper, 'setting-trashDays').value).toBe('7')
    expect(field(wrapper, 'setting-keepDays').value).toBe('10')
    expect(wrapper.get('[data-test=rules-global-save]').attributes('disabled')).toBeUndefined()
  })
})

describe('SharesTab', () => {
  it('a double click on "Paylaş" creates one share, busy until it is made', async () => {
    const uninstall = installFriendsHooks({ list: () => [{ friendId: 9, username: 'ayse' }] })
    service['GET /sync/shares'] = { byMe: [], withMe: [] }
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    api.post.mockImplementation(async () => {
      await gate
      return ok({ id: 1 })
    })
    const pickNode = { id: '12', path: '/Belgeler', kind: 'folder' }
    const wrapper = mount(SharesTab, { props: { pickNode: pickNode as never }, attachTo: document.body })
    await flushPromises()
    await wrapper.get('[data-test=share-friend]').setValue('9')
    const share = wrapper.get('[data-test=share-create-ok]')
    await share.trigger('click')
    await share.trigger('click')
    expect(share.attributes('aria-busy')).toBe('true')
    release()
    await flushPromises()
    expect(sent('post', '/sync/shares')).toEqual([{ nodeId: 12, friendUserId: 9, mode: 'ro' }])
    wrapper.unmount()
    uninstall()
  })
  it('"Aynala" shows what the engine keeps: a refused mirror stays off, an accepted one on', async () => {
    service['GET /sync/shares'] = { byMe: [], withMe: [{ id: 4, kind: 'folder', path: '/Proje', ownerUsername: 'ayse', deviceName: 'Mac', deviceId: 3, mode: 'rw', sinceVersionNo: 1 }] }
    let refuse = true
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'sync_set_share_mirrors' && refuse) throw 'Ayna yazılamadı'
      return commandAnswers[cmd] ?? null
    })
    const wrapper = mount(SharesTab, { props: { pickNode: null }, attachTo: document.body })
    await flushPromises()
    const box = () => wrapper.get('[data-test=share-mirror]').element as HTMLInputElement
    const tick = async () => {
      box().checked = !box().checked
      box().dispatchEvent(new Event('change'))
      await flushPromises()
    }
    await tick()
    expect(box().checked).toBe(false)
    refuse = false
    await tick()
    expect(box().checked).toBe(true)
    wrapper.unmount()
  })
})

describe('SyncView', () => {
  async function mountAt(path: string) {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: SyncView }] })
    await router.push(path)
    await router.isReady()
    const wrapper = mount(SyncView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    return { wrapper, router }
  }

  beforeEach(() => {
    commandAnswers.sync_status = { state: 'idle', queued: 0 }
    commandAnswers.sync_conflicts = []
    commandAnswers.clip_settings = { autoSend: false, autoReceive: false }
    service['GET /sync/devices'] = [{ id: 7, name: 'Dizüstü' }]
    service['GET /sync/activity?limit=30'] = []
  })

  it('keeps a replaced flash message for its own 3.5 s', async () => {
    vi.useFakeTimers()
    const { wrapper } = await mountAt('/storage/sync?tab=devices')
    const tab = wrapper.findComponent(DevicesTab)
    tab.vm.$emit('flash', 'bir')
    await vi.advanceTimersByTimeAsync(1000)
    tab.vm.$emit('flash', 'iki')
    await vi.advanceTimersByTimeAsync(3000)
    expect(wrapper.get('[data-test=sync-flash]').text()).toBe('iki')
    await vi.advanceTimersByTimeAsync(500)
    expect(wrapper.find('[data-test=sync-flash]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('polls the status every 4 s while mounted, and not after', async () => {
    vi.useFakeTimers()
    const { wrapper } = await mountAt('/storage/sync')
    const before = commands('sync_status').length
    await vi.advanceTimersByTimeAsync(8000)
    expect(commands('sync_status').length - before).toBe(2)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(8000)
    expect(commands('sync_status').length - before).toBe(2)
  })

  it('opens the clipboard tab on its route, ignores unknown tabs and shows the sign-in text when signed out', async () => {
    const clip = await mountAt('/storage/clipboard')
    expect(clip.wrapper.find('[data-test=clipboard-tab]').exists()).toBe(true)
    await clip.router.push('/storage/sync')
    await flushPromises()
    expect(clip.wrapper.find('[data-test=clipboard-tab]').exists()).toBe(false)
    clip.wrapper.unmount()

    const odd = await mountAt('/storage/sync?tab=nope')
    expect(odd.wrapper.find('[data-test=sync-device]').exists()).toBe(true)
    odd.wrapper.unmount()

    useAuthStore().token = null
    ipc.invoke.mockClear()
    const guest = await mountAt('/storage/sync')
    expect(guest.wrapper.get('[data-test=sync-guest]').text()).toBe('Senkronizasyon için giriş yap.')
    expect(ipc.invoke).not.toHaveBeenCalled()
  })

  it('hands clip:event to the clipboard tab only while it is shown', async () => {
    const onAdded = vi.fn()
    const onRemoved = vi.fn()
    const ClipStub = defineComponent({
      setup(_, { expose }) {
        expose({ onAdded, onRemoved })
        return () => h('div')
      },
    })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: SyncView }] })
    await router.push('/storage/clipboard')
    await router.isReady()
    const wrapper = mount(SyncView, { global: { plugins: [router], stubs: { ClipboardTab: ClipStub } } })
    await flushPromises()
    const send = (detail: unknown) => window.dispatchEvent(new CustomEvent('clip:event', { detail }))
    send({ type: 'added', payload: { id: 1 } })
    send({ type: 'deleted', payload: { id: 2 } })
    expect(onAdded.mock.calls).toEqual([[{ id: 1 }]])
    expect(onRemoved.mock.calls).toEqual([[{ id: 2 }]])
    await router.push('/storage/sync')
    await flushPromises()
    send({ type: 'added', payload: { id: 3 } })
    expect(onAdded).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('says nothing it does not know: no "Güncel" beside a warning, no count before the roots, no writable mirror', async () => {
    service['GET /sync/devices'] = [{ id: 7, name: 'Dizüstü' }, { id: 3, name: 'Mac', slug: 'mac' }]
    service['GET /sync/devices/3/roots'] = [{ id: 'r1', name: 'Proje', relPath: 'Proje', access: 'rw', kind: 'dir', enabled: true }]
    type Handler = (event: { payload: Record<string, unknown> }) => void
    let report: Handler = () => {}
    let restored: Handler = () => {}
    ipc.listen.mockImplementation(async (name: string, handler: Handler) => {
      if (name === 'sync:error') report = handler
      if (name === 'sync:copy-restored') restored = handler
      return () => {}
    })
    const { wrapper } = await mountAt('/storage/sync?device=3')
    const deviceLine = (name: string) => wrapper.findAll('[data-test=sync-device]').find((row) => row.text().includes(name))!.text()
    expect(deviceLine('Mac')).toContain('1 klasör')
    expect(deviceLine('Dizüstü')).toContain('0 klasör')
    expect(wrapper.get('[data-test=root-mirror-access]').text()).not.toBe('yazılabilir')

    expect(wrapper.get('[data-test=sync-status-line]').text()).toBe('Her şey güncel')
    report({ payload: { message: 'Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: Mac/Proje/a.txt' } })
    await flushPromises()
    expect([wrapper.get('[data-test=sync-state]').text(), wrapper.get('[data-test=sync-status-line]').text()]).toEqual(['Uyarı var', '1 uyarı'])
    expect(wrapper.find('[data-test=sync-notices]').exists()).toBe(true)
    // The warning is about files: the other tabs point to it rather than show it.
    await wrapper.get('[data-test=sync-tab-settings]').trigger('click')
    expect(wrapper.find('[data-test=sync-notices]').exists()).toBe(false)
    await wrapper.get('[data-test=sync-show-notices]').trigger('click')
    expect(wrapper.find('[data-test=sync-notices]').exists()).toBe(true)
    // A copy edited in a mirror stays counted after its line is closed, until it is put back.
    await wrapper.get('[data-test=sync-notices] button').trigger('click')
    expect(wrapper.get('[data-test=sync-status-line]').text()).toBe('Her şey güncel')
    report({ payload: { message: 'Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: Mac/Proje/b.txt', deviceId: 3, path: 'Proje/b.txt' } })
    await flushPromises()
    await wrapper.get('[data-test=sync-notices] button').trigger('click')
    expect(wrapper.get('[data-test=sync-status-line]').text()).toBe('1 uyarı')
    restored({ payload: { deviceId: 3, path: 'Proje/b.txt' } })
    await flushPromises()
    expect(wrapper.get('[data-test=sync-status-line]').text()).toBe('Her şey güncel')
    wrapper.unmount()
  })

  it('draws only the conflicts on screen of thousands; a far one opens its own dialog', async () => {
    commandAnswers.sync_conflicts = Array.from({ length: 3000 }, (_, i) => ({
      nodeId: i + 1,
      path: `Proje/f${i}.txt`,
      deviceId: 7,
      versionId: i + 1,
      headVersionId: 0,
      at: '2026-12-01T10:00:00Z',
    }))
    const { wrapper } = await mountAt('/storage/sync?tab=conflicts')
    const drawn = () => wrapper.findAll('[data-test=sync-conflict]')
    expect(wrapper.get('[data-test=sync-tab-conflicts] .badge').text()).toBe('3000')
    expect(drawn().length).toBeLessThan(100)
    const list = wrapper.get('.sync-conflicts')
    list.element.scrollTop = 2999 * 44
    await list.trigger('scroll')
    const far = drawn().find((row) => row.find('strong').text() === 'f2999.txt')!
    expect(drawn().length).toBeLessThan(100)
    await far.get('[data-test=sync-conflict-open]').trigger('click')
    expect(wrapper.findComponent(ConflictDialog).props('conflict')).toMatchObject({ node: { path: 'Proje/f2999.txt' } })
    wrapper.unmount()
  })

  it('never sends the displayed default mirror base as a folder', async () => {
    service['GET /sync/devices'] = [{ id: 7, name: 'Dizüstü' }, { id: 3, name: 'Mac', slug: 'mac' }]
    service['GET /sync/devices/3/roots'] = []
    const { wrapper } = await mountAt('/storage/sync?device=3')
    await wrapper.get('[data-test=sync-mirror-all]').setValue(true)
    await flushPromises()
    expect(commands('sync_set_mirrors')).toEqual([{ mirrors: [{ sourceDeviceId: 3, sourcePath: '', enabled: true }], mirrorRoot: null }])
  })
})

describe('SyncRootPanel', () => {
  async function mountPanel() {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: SyncRootPanel }] })
    await router.push('/storage/files')
    const wrapper = mount(SyncRootPanel, { global: { plugins: [router] } })
    await flushPromises()
    await wrapper.get('[data-test=sync-panel-toggle]').trigger('click')
    return { wrapper, router }
  }

  it('offers only the registration when this computer is not set up', async () => {
    commandAnswers.sync_config = { deviceId: null, roots: [], mirrors: [] }
    const { wrapper } = await mountPanel()
    expect(wrapper.find('[data-test=sync-panel-not-set-up]').text()).toBe('kurulmadı')
    expect(wrapper.get('[data-test=sync-panel-register]').attributes('href')).toBe('/storage/sync')
    expect(wrapper.find('[data-test=sync-panel-device]').exists()).toBe(false)
  })

  it('loads a device\'s roots once, retries after a failure and leads to the device', async () => {
    service['GET /sync/devices'] = [{ id: 7, name: 'Dizüstü' }, { id: 3, name: 'Mac' }]
    commandAnswers.sync_config = { deviceId: 7, roots: [], mirrors: [] }
    const { wrapper, router } = await mountPanel()
    const [own, mac] = wrapper.findAll('[data-test=sync-panel-device]')

    service['GET /sync/devices/3/roots'] = [{ localPath: '', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }]
    await mac.trigger('click')
    await flushPromises()
    await mac.trigger('click')
    await mac.trigger('click')
    await flushPromises()
    expect(api.get.mock.calls.filter(([p]) => p === '/sync/devices/3/roots')).toHaveLength(1)
    await wrapper.get('[data-test=sync-panel-root]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/storage/sync?device=3')

    // This device's own list fails to load: it shows none, and a later unfolding asks again.
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'sync_config') throw 'bozuk'
      return null
    })
    await own.trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=sync-panel-empty]').text()).toBe('Klasör yok')
  })
})

describe('AddRootDialog', () => {
  it('keeps a typed name when a folder is chosen and splits the exclusions', async () => {
    ipc.isShell.mockReturnValue(false)
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue('C:\\Veri\\Proje\\')
    const save = vi.fn(async () => {})
    const wrapper = mount(AddRootDialog, { props: { save } })
    await wrapper.get('[data-test=add-root-ok]').trigger('click')
    expect(save).not.toHaveBeenCalled()
    await wrapper.get('[data-test=add-root-name]').setValue('İş')
    await wrapper.get('[data-test=add-root-choose]').trigger('click')
    await flushPromises()
    expect(prompt).toHaveBeenCalledWith('Klasör yolu (web önizleme):')
    await wrapper.get('[data-test=add-root-excludes]').setValue('a/ , *.tmp\nb/')
    await wrapper.get('[data-test=add-root-ok]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledWith({ localPath: 'C:\\Veri\\Proje\\', name: 'İş', access: 'rw', excludes: ['a/', '*.tmp', 'b/'] })
    expect(wrapper.emitted('done')).toHaveLength(1)

    const fresh = mount(AddRootDialog, { props: { save } })
    await fresh.get('[data-test=add-root-choose]').trigger('click')
    await flushPromises()
    expect((fresh.get('[data-test=add-root-name]').element as HTMLInputElement).value).toBe('Proje')
    // A name filled in from the pick follows another pick.
    prompt.mockReturnValue('/home/emre/Belgeler')
    await fresh.get('[data-test=add-root-choose]').trigger('click')
    await flushPromises()
    expect((fresh.get('[data-test=add-root-name]').element as HTMLInputElement).value).toBe('Belgeler')
  })

  it('says in the dialog why a folder was refused and keeps the pick', async () => {
    ipc.isShell.mockReturnValue(false)
    vi.spyOn(window, 'prompt').mockReturnValue('/home/emre')
    const refusal = '/home/emre içinde senkronlanan bir klasör var: /home/emre/Proje'
    const save = vi.fn().mockRejectedValueOnce(refusal).mockResolvedValueOnce(undefined)
    const wrapper = mount(AddRootDialog, { props: { save } })
    await wrapper.get('[data-test=add-root-choose]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=add-root-ok]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('done')).toBeUndefined()
    expect(wrapper.get('[data-test=write-error]').text()).toBe(refusal)
    expect(wrapper.get('[data-test=add-root-path]').text()).toBe('/home/emre')
    // Another try with the same pick goes through and closes the dialog.
    await wrapper.get('[data-test=add-root-ok]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledTimes(2)
    expect(wrapper.emitted('done')).toHaveLength(1)
  })

  it('asks before Escape drops a folder picked with the chooser', async () => {
    ipc.isShell.mockReturnValue(false)
    vi.spyOn(window, 'prompt').mockReturnValue('/home/emre/Proje')
    const wrapper = mount(AddRootDialog, { attachTo: document.body, props: { save: async () => {} } })
    await wrapper.get('[data-test=add-root-choose]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=add-root-path]').text()).toBe('/home/emre/Proje')
    pressEscape(wrapper.get('[data-test=add-root-choose]').element)
    await flushPromises()
    expect(document.querySelector('[data-test="discard-prompt"]')).not.toBeNull()
    expect(wrapper.emitted('cancel')).toBeUndefined()
    ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement).click()
    wrapper.unmount()
  })
})
