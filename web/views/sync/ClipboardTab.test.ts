import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  isShell: ipc.isShell,
}))
const rest = vi.hoisted(() => ({ get: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: rest }))

import ClipboardTab from './ClipboardTab.vue'
import { CLIP_DEVICES, type ClipDeviceSource } from './clipboardDevices'
import type { ClipItem } from './clipboardApi'

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const text = (id: number, deviceId: number, body: string, extra: Partial<ClipItem> = {}): ClipItem => ({
  id,
  deviceId,
  kind: 'text',
  text: body,
  createdAt: new Date().toISOString(),
  ...extra,
})
let pool: ClipItem[]
let devices: ClipDeviceSource

async function mountTab() {
  const wrapper = mount(ClipboardTab, { global: { provide: { [CLIP_DEVICES as symbol]: () => devices } } })
  await flushPromises()
  return wrapper
}
const names = (wrapper: Awaited<ReturnType<typeof mountTab>>) =>
  wrapper.findAll('[data-test=clip-group-name]').map((n) => n.text())
const ids = (wrapper: Awaited<ReturnType<typeof mountTab>>) =>
  wrapper.findAll('[data-test=clip-item]').map((n) => Number(n.attributes('data-id')))
type Tab = { onAdded(payload: unknown): void; onRemoved(payload: unknown): void }

beforeEach(() => {
  setActivePinia(createPinia())
  ipc.isShell.mockReturnValue(true)
  ipc.invoke.mockReset().mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === 'clip_settings') return { autoSend: true, autoReceive: false }
    if (cmd === 'clip_set_settings') return args
    return null
  })
  devices = {
    devices: [
      { id: '1', name: 'Bu laptop', platform: 'linux' },
      { id: '2', name: 'Dolap', platform: 'windows' },
    ],
    thisDeviceId: '1',
  }
  pool = [
    text(10, 2, 'iki'),
    text(9, 4, 'dört', { deviceName: 'Çay' }),
    text(8, 1, 'bir', { deviceName: 'laptop' }),
    text(7, 5, 'beş', { deviceName: 'Cam' }),
    text(6, 3, 'üç'),
  ]
  rest.get.mockReset().mockImplementation(async () => ok(pool))
  rest.del.mockReset().mockResolvedValue(ok())
  rest.getBlob.mockReset()
})

describe('ClipboardTab', () => {
  it('groups by device: this one first, the rest in Turkish order, names and icons falling back', async () => {
    const wrapper = await mountTab()
    expect(rest.get).toHaveBeenCalledWith('/sync/clipboard?limit=200')
    expect(names(wrapper)).toEqual(['laptop', '#3', 'Cam', 'Çay', 'Dolap'])
    const groups = wrapper.findAll('[data-test=clip-group]')
    expect(groups[0].find('[data-test=clip-this]').exists()).toBe(true)
    expect(groups[1].find('[data-test=clip-platform]').classes()).toContain('pi-question-circle')
    expect(groups[4].find('[data-test=clip-platform]').classes()).toContain('pi-microsoft')
    // The settings come from the back end inside the shell.
    expect(wrapper.find('[data-test=clip-auto-send]').attributes('data-on')).toBe('true')
  })

  it('keeps no more than the 200 items it asked for', async () => {
    pool = Array.from({ length: 5000 }, (_, i) => text(5000 - i, 2, `öğe ${i}`))
    const wrapper = await mountTab()
    expect(ids(wrapper)).toEqual(Array.from({ length: 200 }, (_, i) => 5000 - i))
  })

  it.each([
    ['x'.repeat(400), false, 'x'.repeat(400)],
    ['x'.repeat(401), false, `${'x'.repeat(400)}…`],
    ['kısa', true, 'kısa…'],
  ])('shows at most 400 characters and marks cut texts (%#)', async (body, truncated, shown) => {
    pool = [text(1, 2, body, { textTruncated: truncated })]
    const wrapper = await mountTab()
    expect(wrapper.find('[data-test=clip-text]').text()).toBe(shown)
  })

  it('takes the hub notices: an added item goes to the head once; a device is cleared for a count of 1 or more', async () => {
    const wrapper = await mountTab()
    const tab = wrapper.vm as unknown as Tab
    tab.onAdded(text(6, 2, 'üç, yeniden'))
    tab.onAdded({ kind: 'text', text: 'kimliksiz' })
    await flushPromises()
    expect(wrapper.text()).not.toContain('kimliksiz')
    expect(ids(wrapper).filter((id) => id === 6)).toHaveLength(1)
    expect(names(wrapper)).not.toContain('#3')
    expect(wrapper.findAll('[data-device="2"] [data-test=clip-item]').map((n) => n.attributes('data-id'))).toEqual(['6', '10'])

    tab.onRemoved({ deviceId: 4, count: 0 })
    tab.onRemoved({ deviceId: 4 })
    await flushPromises()
    expect(ids(wrapper)).toContain(9)
    tab.onRemoved({ deviceId: 4, count: 1 })
    tab.onRemoved({ deviceId: 5, count: 2 })
    tab.onRemoved({ id: 8 })
    await flushPromises()
    expect(ids(wrapper)).toEqual([6, 10])
  })

  it('fetches an image preview once, again only after a failure', async () => {
    pool = [{ id: 3, deviceId: 2, kind: 'image', fileName: 'pano.png', size: 1536, mime: 'image/png' }]
    rest.getBlob
      .mockResolvedValueOnce({ ok: false, status: 500, error: 'HTTP 500' })
      .mockResolvedValue({ ok: true, status: 200, blob: new Blob(['png']), contentType: 'image/png' })
    URL.createObjectURL = vi.fn(() => 'blob:preview')
    const wrapper = await mountTab()
    expect(wrapper.find('[data-test=clip-item]').text()).toContain('pano.png · 1.5 KB')
    for (let i = 0; i < 3; i++) {
      await wrapper.find('[data-test=clip-item]').trigger('mouseenter')
      await flushPromises()
    }
    expect(rest.getBlob).toHaveBeenCalledTimes(2)
    expect(rest.getBlob).toHaveBeenCalledWith('/sync/clipboard/3/download?inline=true')
    expect(wrapper.find('[data-test=clip-preview]').attributes('src')).toBe('blob:preview')
  })

  it('flashes the outcomes of settings and copies, with the back end text or the fallback', async () => {
    const wrapper = await mountTab()
    await wrapper.find('[data-test=clip-auto-receive]').trigger('click')
    await flushPromises()
    expect(ipc.invoke).toHaveBeenCalledWith('clip_set_settings', { autoSend: true, autoReceive: true })
    ipc.invoke.mockRejectedValue('disk dolu')
    await wrapper.find('[data-test=clip-auto-send]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test=clip-action]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('flash')).toEqual([['Pano ayarı kaydedildi'], ['Kaydedilemedi', 'err'], ['disk dolu', 'err']])
    expect(wrapper.find('[data-test=clip-auto-send]').attributes('data-on')).toBe('true')
  })

  it('a switch waits for the device\'s settings: none is written before they load, nor after they failed', async () => {
    let settle: (fail: boolean) => void = () => {}
    ipc.invoke.mockImplementation((cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'clip_settings') return new Promise((resolve, reject) => (settle = (fail) => (fail ? reject('okunamadı') : resolve({ autoSend: false, autoReceive: true }))))
      return Promise.resolve(cmd === 'clip_set_settings' ? args : null)
    })
    const wrapper = await mountTab()
    await wrapper.find('[data-test=clip-auto-send]').trigger('click')
    expect(ipc.invoke.mock.calls.filter(([cmd]) => cmd === 'clip_set_settings')).toEqual([])
    settle(false)
    await flushPromises()
    await wrapper.find('[data-test=clip-auto-send]').trigger('click')
    await flushPromises()
    expect(ipc.invoke.mock.calls.filter(([cmd]) => cmd === 'clip_set_settings').map(([, args]) => args)).toEqual([
      expect.objectContaining({ autoSend: true, autoReceive: true }),
    ])

    const failed = await mountTab()
    settle(true)
    await flushPromises()
    expect(failed.find('[data-test=clip-settings-error]').text()).toContain('okunamadı')
    expect(failed.find('[data-test=clip-auto-receive]').attributes('disabled')).toBeDefined()
  })

  it('outside the shell keeps the settings off and the commands disabled', async () => {
    ipc.isShell.mockReturnValue(false)
    ipc.invoke.mockRejectedValue('Masaüstü uygulaması dışında kullanılamaz')
    const wrapper = await mountTab()
    expect(ipc.invoke).not.toHaveBeenCalledWith('clip_settings', expect.anything())
    for (const name of ['clip-auto-send', 'clip-auto-receive', 'clip-send-now'])
      expect(wrapper.find(`[data-test=${name}]`).attributes('disabled')).toBeDefined()
    await wrapper.find('[data-test=clip-action]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('flash')).toEqual([['Masaüstü uygulaması dışında kullanılamaz', 'err']])
  })

  it('a double click on "Şu anki panoyu gönder" sends the clipboard once', async () => {
    const wrapper = await mountTab()
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'clip_settings') return { autoSend: true, autoReceive: false }
      if (cmd === 'clip_send_now') await gate
      return text(11, 1, 'yeni')
    })
    const send = wrapper.find('[data-test=clip-send-now]')
    await send.trigger('click')
    await send.trigger('click')
    expect(send.attributes('aria-busy')).toBe('true')
    release()
    await flushPromises()
    expect(ipc.invoke.mock.calls.filter(([cmd]) => cmd === 'clip_send_now')).toHaveLength(1)
  })

  it('clears one device after confirmation', async () => {
    const wrapper = await mountTab()
    await wrapper.find('[data-device="4"] [data-test=clip-clear-device]').trigger('click')
    expect(wrapper.text()).toContain('Bu cihazın pano öğeleri silinsin mi?')
    await wrapper.find('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(rest.del).toHaveBeenCalledWith('/sync/clipboard?deviceId=4')
    expect(ids(wrapper)).not.toContain(9)
    expect(wrapper.emitted('flash')).toEqual([['Temizlendi']])
  })
})
