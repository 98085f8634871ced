import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { KeepAlive, defineComponent, h, ref } from 'vue'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  listen: ipc.listen,
  isShell: ipc.isShell,
}))
const service = vi.hoisted(() => ({ token: vi.fn(), rooms: vi.fn(), createRoom: vi.fn() }))
vi.mock('./api', async (original) => ({ ...(await original<typeof import('./api')>()), voiceApi: service }))

import { useAuthStore } from '@/shared/stores/auth'
import VoiceView from './VoiceView.vue'
import { useVoiceStore } from './voiceStore'
import type { Room } from './api'

const CREDENTIALS = { apiKey: 'key', apiSecret: 'secret', userId: 'u1', displayName: 'Ayşe' }
const user = (userId: string, displayName: string, badge: string | null = null) => ({
  userId,
  displayName,
  avatarFileId: null,
  isSpeaking: false,
  isMuted: false,
  badge,
})
let rooms: Room[]

const Other = defineComponent({ setup: () => () => h('p', 'other') })

// The view inside a keep-alive, as the frame shows it, with a switch to another page.
function mountView() {
  const shown = ref(true)
  const wrapper = mount({ setup: () => () => h(KeepAlive, null, [shown.value ? h(VoiceView) : h(Other)]) })
  return { wrapper, shown }
}

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'token'
  ipc.isShell.mockReturnValue(true)
  ipc.invoke.mockReset().mockResolvedValue(null)
  ipc.listen.mockReset().mockResolvedValue(() => {})
  rooms = [
    { roomId: 'lobby', hasPassword: false, userCount: 2, maxUsers: 8, users: [user('u1', 'ayşe', 'gold'), user('u2', 'Bora', 'diamond')] },
    { roomId: 'full', hasPassword: false, userCount: 2, maxUsers: 2, users: [] },
    { roomId: 'secret', hasPassword: true, userCount: 0, maxUsers: 4, users: [] },
  ]
  service.rooms.mockReset().mockImplementation(async () => ({ ok: true, status: 200, data: { data: rooms } }))
  service.token.mockReset().mockResolvedValue({ ok: true, status: 200, data: { data: CREDENTIALS } })
  service.createRoom.mockReset().mockResolvedValue({ ok: true, status: 200, data: { data: { roomId: 'x' } } })
})
afterEach(() => vi.useRealTimers())

describe('VoiceView', () => {
  it.each([
    [false, true, 'Sesli sohbet için giriş yap.'],
    [true, false, 'Sesli sohbet yalnız masaüstü uygulamasında çalışır.'],
  ])('signed in %s, in the shell %s: only the notice', async (signedIn, shell, text) => {
    if (!signedIn) useAuthStore().token = null
    ipc.isShell.mockReturnValue(shell)
    const { wrapper } = mountView()
    await flushPromises()
    expect(wrapper.text()).toBe(text)
    expect(service.rooms).not.toHaveBeenCalled()
  })

  it('loads on mount, polls while shown, and keeps the session when hidden', async () => {
    vi.useFakeTimers()
    const { wrapper, shown } = mountView()
    await flushPromises()
    expect(service.rooms).toHaveBeenCalledTimes(1)
    expect(ipc.invoke).toHaveBeenCalledWith('voice_devices')
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.rooms).toHaveBeenCalledTimes(2)

    await useVoiceStore().join('lobby')
    service.rooms.mockClear()
    ipc.invoke.mockClear()
    shown.value = false
    await flushPromises()
    await vi.advanceTimersByTimeAsync(15_000)
    expect(service.rooms).not.toHaveBeenCalled()
    expect(ipc.invoke).not.toHaveBeenCalled()

    shown.value = true
    await flushPromises()
    expect(service.rooms).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.rooms).toHaveBeenCalledTimes(2)

    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(15_000)
    expect(service.rooms).toHaveBeenCalledTimes(2)
  })

  it('creates a room and joins it under its id with the chosen capacity', async () => {
    const { wrapper } = mountView()
    await flushPromises()
    await wrapper.get('[data-test=voice-create]').trigger('click')
    await wrapper.get('[data-test=voice-new-name]').setValue('  Takım  Toplantısı ')
    await wrapper.get('[data-test=voice-new-capacity]').setValue(4)
    await wrapper.get('[data-test=voice-new-password]').setValue(' gizli ')
    await wrapper.get('[data-test=voice-new-submit]').trigger('click')
    await flushPromises()
    expect(service.createRoom).toHaveBeenCalledWith('Takım  Toplantısı', 4, 'gizli')
    expect(ipc.invoke).toHaveBeenCalledWith('voice_join', { roomId: 'takım-toplantısı', password: 'gizli', maxUsers: 4 })
    expect(wrapper.find('[data-test=voice-create-dialog]').exists()).toBe(false)
  })

  it('a full room cannot be joined; a password room asks first and flashes a refusal', async () => {
    const { wrapper } = mountView()
    await flushPromises()
    expect(wrapper.get('[data-test=voice-room-full] [data-test=voice-join]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-test=voice-room-lobby] [data-test=voice-join]').attributes('disabled')).toBeUndefined()

    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'voice_join') throw 'Odaya katılınamadı (şifre yanlış olabilir)'
      return null
    })
    await wrapper.get('[data-test=voice-room-secret] [data-test=voice-join]').trigger('click')
    expect(ipc.invoke).not.toHaveBeenCalledWith('voice_join', expect.anything())
    await wrapper.get('[data-test=voice-password]').setValue('yanlış')
    await wrapper.get('[data-test=voice-password]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(ipc.invoke).toHaveBeenCalledWith('voice_join', { roomId: 'secret', password: 'yanlış', maxUsers: 4 })
    expect(wrapper.get('[data-test=voice-flash]').text()).toBe('Odaya katılınamadı (şifre yanlış olabilir)')
    expect(wrapper.find('[data-test=voice-password-dialog]').exists()).toBe(true)
  })

  it('a failure is shown as an alert until closed or until the user tries again', async () => {
    vi.useFakeTimers()
    const unreachable = 'Ses sunucusuna ulaşılamadı: sunucu bağlantıyı reddetti (ses sunucusu çalışmıyor olabilir)'
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'voice_connect') throw unreachable
      return null
    })
    const { wrapper } = mountView()
    await flushPromises()
    const join = () => wrapper.get('[data-test=voice-room-lobby] [data-test=voice-join]').trigger('click')
    const shown = () => wrapper.find('[role=alert]')

    await join()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(shown().text()).toBe(unreachable)
    expect(shown().classes()).toContain('voice__failure')

    await wrapper.get('[data-test=flash-close]').trigger('click')
    expect(shown().exists()).toBe(false)

    // A retry takes the old failure away while it runs; a back-end error event stays as well.
    await join()
    let retrying: (() => void) | undefined
    ipc.invoke.mockImplementation((cmd: string) => (cmd === 'voice_connect' ? new Promise((resolve) => (retrying = () => resolve('s'))) : Promise.resolve(null)))
    await flushPromises()
    expect(shown().text()).toBe(unreachable)
    await join()
    expect(shown().exists()).toBe(false)
    retrying?.()
    await flushPromises()
    useVoiceStore().setError('Sunucu bakıma giriyor')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(shown().text()).toBe('Sunucu bakıma giriyor')
  })

  it('side panel: round-trip time, own row, badges, meter and a lit speaker', async () => {
    const { wrapper } = mountView()
    await flushPromises()
    const voice = useVoiceStore()
    await voice.join('lobby')
    await flushPromises()
    const rtt = () => wrapper.get('[data-test=voice-rtt]')
    for (const [ms, text, bad] of [[151, '151 ms', true], [150, '150 ms', false]] as const) {
      voice.rtt = ms
      await flushPromises()
      expect([rtt().text(), rtt().classes()]).toEqual([text, bad ? expect.arrayContaining(['voice__rtt--bad']) : expect.not.arrayContaining(['voice__rtt--bad'])])
    }
    const own = wrapper.get('[data-test=voice-user-u1]')
    const other = wrapper.get('[data-test=voice-user-u2]')
    expect(own.text()).toContain('ayşe (sen)')
    expect(own.get('[data-test=voice-badge]').text()).toBe('Altın')
    expect(other.get('[data-test=voice-badge]').text()).toBe('')
    expect(own.find('[data-test=voice-volume]').exists()).toBe(false)
    expect(other.find('[data-test=voice-volume]').exists()).toBe(true)

    const fill = () => (wrapper.get('[data-test=voice-meter] .voice__meter-fill').element as HTMLElement).style.width
    for (const [level, width] of [[0.1, '60%'], [0.2, '100%'], [0.5, '100%']] as const) {
      voice.micLevel = level
      await flushPromises()
      expect(fill()).toBe(width)
    }
    expect(wrapper.get('[data-test=voice-user-u1]').classes()).toContain('voice__user--lit')
    await voice.setMuted(true)
    await flushPromises()
    expect(wrapper.get('[data-test=voice-user-u1]').classes()).not.toContain('voice__user--lit')

    voice.speaking = { u2: true }
    await flushPromises()
    expect(wrapper.get('[data-test=voice-user-u2]').classes()).toContain('voice__user--lit')
  })
})
