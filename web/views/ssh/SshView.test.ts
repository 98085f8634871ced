import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { unnamedFields } from '@/shared/testing/fields'
import { flashMs } from '@/shared/ui/useFlash'

const shell = vi.hoisted(() => ({ on: true }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), isShell: () => shell.on }))
const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
// The terminal itself is exercised end to end; here a pane shows what it was given.
vi.mock('./SshPane.vue', () => ({
  default: {
    props: ['paneId', 'spec', 'active'],
    emits: ['split', 'close', 'focus', 'dropAt', 'moveAt'],
    template: `<div data-test="pane" :data-active="active" :data-spec="spec ? spec.username + '@' + spec.host + (spec.privateKey ? '+key' : '') : ''"
      @click="$emit('close')" @drop="$emit('dropAt', $event.dataTransfer.getData('application/x-ssh-conn'), 'left')" />`,
  },
}))

const { useAuthStore } = await import('@/shared/stores/auth')
const SshView = (await import('./SshView.vue')).default

const profile = { id: 7, type: 'ssh', name: 'web', connectionData: { host: 'h', port: 2222, username: 'u', privateKey: 'KEY' } }

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  shell.on = true
  api.get.mockResolvedValue({ ok: true, status: 200, data: [profile] })
  api.post.mockResolvedValue({ ok: true, status: 200, data: {} })
})

const panes = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('[data-test="pane"]').map((pane) => [pane.attributes('data-spec'), pane.attributes('data-active')])

describe('SshView', () => {
  it.each([
    [false, true, 'SSH için giriş yap.'],
    [true, false, 'SSH terminali yalnız masaüstü uygulamasında çalışır.'],
  ])('signed in %s, in the shell %s: only the gate text', (signedIn, inShell, text) => {
    if (signedIn) useAuthStore().token = 't'
    shell.on = inShell
    const wrapper = mount(SshView)
    expect(wrapper.text()).toBe(text)
  })

  it('a saved row fills the empty pane, the next one splits beside it; closing the last leaves one empty pane', async () => {
    useAuthStore().token = 't'
    const wrapper = mount(SshView, { attachTo: document.body })
    await flushPromises()
    expect(panes(wrapper)).toEqual([['', 'true']])
    await wrapper.get('[data-test="saved-row"]').trigger('click')
    expect(panes(wrapper)).toEqual([['u@h+key', 'true']])
    await wrapper.get('[data-test="saved-row"]').trigger('click')
    expect(panes(wrapper)).toEqual([
      ['u@h+key', 'false'],
      ['u@h+key', 'true'],
    ])
    await wrapper.findAll('[data-test="pane"]')[1].trigger('click')
    await wrapper.findAll('[data-test="pane"]')[0].trigger('click')
    expect(panes(wrapper)).toEqual([['', 'true']])
    wrapper.unmount()
  })

  it('drags a saved row by its id only and looks the profile up on drop', async () => {
    useAuthStore().token = 't'
    const wrapper = mount(SshView, { attachTo: document.body })
    await flushPromises()
    const row = wrapper.get('[data-test="saved-row"]')
    expect(row.attributes('draggable')).toBe('true')
    const data = new Map<string, string>()
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '', effectAllowed: '' }
    await row.trigger('dragstart', { dataTransfer })
    expect([...data]).toEqual([['application/x-ssh-conn', '7']])
    expect(dataTransfer.effectAllowed).toBe('copy')
    await wrapper.get('[data-test="pane"]').trigger('drop', { dataTransfer })
    expect(panes(wrapper)).toEqual([
      ['u@h+key', 'true'],
      ['', 'false'],
    ])
    wrapper.unmount()
  })

  it('the form: host and user required, port 22 by default, key kept unless unticked, password only when ticked', async () => {
    vi.useFakeTimers()
    useAuthStore().token = 't'
    const wrapper = mount(SshView, { attachTo: document.body })
    await flushPromises()
    await wrapper.get('[data-test="ssh-connect"]').trigger('click')
    expect(wrapper.get('[data-test="ssh-flash"]').text()).toBe('Host ve kullanıcı adı gerekli')
    vi.advanceTimersByTime(flashMs('err', 'Host ve kullanıcı adı gerekli', 2500))
    await flushPromises()
    expect(wrapper.find('[data-test="ssh-flash"]').exists()).toBe(false)
    await wrapper.get('[data-test="ssh-host"]').setValue('srv')
    await wrapper.get('[data-test="ssh-port"]').setValue('abc')
    await wrapper.get('[data-test="ssh-user"]').setValue('me')
    await wrapper.get('[data-test="ssh-password"]').setValue('secret')
    await wrapper.get('[data-test="ssh-key-paste"]').trigger('click')
    await wrapper.get('[data-test="ssh-key-text"]').setValue('PRIVATE')
    const saves: [string, Record<string, unknown>, string][] = []
    const save = async () => {
      await wrapper.get('[data-test="ssh-save"]').trigger('click')
      await flushPromises()
      const [, body] = api.post.mock.calls.at(-1)!
      saves.push([body.name, body.connectionData, wrapper.get('[data-test="ssh-flash"]').text()])
    }
    await save()
    await wrapper.get('[data-test="ssh-save-key"]').setValue(false)
    await save()
    await wrapper.get('[data-test="ssh-save-password"]').setValue(true)
    await save()
    const address = { host: 'srv', port: 22, username: 'me' }
    expect(saves).toEqual([
      ['me@srv', { ...address, privateKey: 'PRIVATE' }, 'Bağlantı kaydedildi'],
      ['me@srv', address, 'Kaydedildi (anahtar saklanmadı; bağlanırken seçilir)'],
      ['me@srv', { ...address, password: 'secret' }, 'Kaydedildi (anahtar saklanmadı; bağlanırken seçilir)'],
    ])
    vi.useRealTimers()
    wrapper.unmount()
  })

  it('shows the headings, placeholders and colour title of the form, and names its fields', async () => {
    useAuthStore().token = 't'
    const wrapper = mount(SshView, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.get('[data-test="ssh-saved-heading"]').text()).toBe('Kayıtlı Bağlantılar (tıkla aç / sağa sürükle böl)')
    expect(wrapper.get('[data-test="ssh-new-heading"]').text()).toBe('Yeni Bağlantı')
    expect(wrapper.get('[data-test="ssh-host"]').attributes('placeholder')).toBe('Host (örn. 1.2.3.4)')
    expect(wrapper.get('[data-test="ssh-port"]').attributes('placeholder')).toBe('22')
    expect(wrapper.get('[data-test="saved-dot"]').attributes('title')).toBe('Rengi değiştir')
    expect(unnamedFields(wrapper.get('[data-test="ssh-form"]').element)).toEqual([])
    wrapper.unmount()
  })
})
