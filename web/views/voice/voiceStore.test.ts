import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  listen: ipc.listen,
  isShell: ipc.isShell,
}))
const service = vi.hoisted(() => ({ token: vi.fn(), rooms: vi.fn(), createRoom: vi.fn() }))
vi.mock('./api', async (original) => ({ ...(await original<typeof import('./api')>()), voiceApi: service }))

import { API_BASE } from '@/services/config'
import { useJobsStore } from '@/shared/stores/jobs'
import { useVoiceStore, VOICE_JOB_ID } from './voiceStore'

const CREDENTIALS = { apiKey: 'key', apiSecret: 'secret', userId: 'u1', displayName: 'Ayşe' }
type Handler = (event: { payload: unknown }) => void
let handlers: Record<string, Handler>

function emit(event: string, payload: unknown) {
  handlers[event]({ payload })
}

function calls() {
  return ipc.invoke.mock.calls.map(([cmd, args]) => (args === undefined ? [cmd] : [cmd, args]))
}

function runningJob() {
  return useJobsStore().running.find((job) => job.id === VOICE_JOB_ID)
}

beforeEach(() => {
  setActivePinia(createPinia())
  handlers = {}
  ipc.isShell.mockReturnValue(true)
  ipc.invoke.mockReset().mockResolvedValue(null)
  ipc.listen.mockReset().mockImplementation(async (event: string, handler: Handler) => {
    handlers[event] = handler
    return () => {}
  })
  service.token.mockReset().mockResolvedValue({ ok: true, status: 200, data: { data: CREDENTIALS } })
  service.rooms.mockReset().mockResolvedValue({ ok: true, status: 200, data: { data: [] } })
  service.createRoom.mockReset()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('connect', () => {
  it('connects to the REST host on the voice port, then re-applies mute, deafen and the stored volumes', async () => {
    const voice = useVoiceStore()
    await voice.setDeafened(true)
    await voice.setVolume('u2', 0)
    await voice.setVolume('u3', 1.5)
    expect(ipc.invoke).not.toHaveBeenCalled()

    await expect(voice.connect()).resolves.toBeNull()
    expect(calls()).toEqual([
      ['voice_connect', { host: new URL(API_BASE).hostname, port: 7777, ...CREDENTIALS }],
      ['voice_set_muted', { muted: true }],
      ['voice_set_deafened', { deafened: true }],
      ['voice_set_volume', { userId: 'u2', volume: 0 }],
      ['voice_set_volume', { userId: 'u3', volume: 1.5 }],
    ])
    expect(voice.connected).toBe(true)
    expect(voice.connecting).toBe(false)
    expect(voice.myUserId).toBe('u1')

    // Already connected: nothing more is sent.
    ipc.invoke.mockClear()
    await expect(voice.connect()).resolves.toBeNull()
    expect(ipc.invoke).not.toHaveBeenCalled()
  })

  it.each([
    ['service error', { ok: false, status: 500, error: 'Sunucu hatası' }, null, 'Sunucu hatası'],
    ['message of an empty answer', { ok: true, status: 200, data: { message: 'Ses kapalı' } }, null, 'Ses kapalı'],
    ['empty answer', { ok: true, status: 200, data: {} }, null, 'Ses token alınamadı'],
    ['back-end text', null, 'Kimlik doğrulanamadı', 'Kimlik doğrulanamadı'],
    ['error object', null, new Error('boom'), 'boom'],
    ['anything else', null, 42, 'Bağlanılamadı'],
  ])('answers the failure text: %s', async (_name, token, rejection, text) => {
    if (token) service.token.mockResolvedValue(token)
    if (rejection !== null) ipc.invoke.mockRejectedValueOnce(rejection)
    const voice = useVoiceStore()
    await expect(voice.connect()).resolves.toBe(text)
    expect(voice.connected).toBe(false)
    expect(voice.connecting).toBe(false)
  })

  it('refuses outside the shell without asking for credentials', async () => {
    ipc.isShell.mockReturnValue(false)
    await expect(useVoiceStore().connect()).resolves.toBe('Sesli sohbet yalnız masaüstü uygulamasında çalışır')
    expect(service.token).not.toHaveBeenCalled()
    expect(ipc.listen).not.toHaveBeenCalled()
  })

  it('installs the five listeners once', async () => {
    const voice = useVoiceStore()
    await voice.connect()
    await voice.disconnect()
    await voice.connect()
    expect(ipc.listen.mock.calls.map(([event]) => event).sort()).toEqual([
      'voice:error',
      'voice:level',
      'voice:rtt',
      'voice:speaking',
      'voice:state',
    ])
  })
})

describe('rooms and the job', () => {
  it('joins with capacity 16 by default and starts a job whose cancel leaves', async () => {
    const voice = useVoiceStore()
    await expect(voice.join('lobby')).resolves.toBeNull()
    expect(calls()).toContainEqual(['voice_join', { roomId: 'lobby', password: null, maxUsers: 16 }])
    expect(voice.roomId).toBe('lobby')
    expect(runningJob()).toMatchObject({ label: 'Sesli sohbet: lobby', path: '/community/voice', icon: 'pi pi-microphone' })

    ipc.invoke.mockClear()
    await useJobsStore().cancelPath('/community/voice')
    expect(calls()).toEqual([['voice_leave']])
    expect(voice.roomId).toBeNull()
    expect(runningJob()).toBeUndefined()
  })

  it.each([
    ['back-end text', 'Odaya katılınamadı (şifre yanlış olabilir)', 'Odaya katılınamadı (şifre yanlış olabilir)'],
    ['no text', new Error('x'), 'Odaya katılınamadı'],
  ])('answers a failed join: %s', async (_name, rejection, text) => {
    const voice = useVoiceStore()
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'voice_join') throw rejection
      return null
    })
    await expect(voice.join('r', 'pw', 4)).resolves.toBe(text)
    expect(voice.roomId).toBeNull()
    expect(runningJob()).toBeUndefined()
  })

  it('leave and disconnect ignore back-end failures and finish the job', async () => {
    const voice = useVoiceStore()
    await voice.join('lobby')
    ipc.invoke.mockRejectedValue('Bağlı değil')
    await voice.leave()
    expect(voice.roomId).toBeNull()
    expect(runningJob()).toBeUndefined()

    ipc.invoke.mockResolvedValue(null)
    await voice.join('lobby')
    ipc.invoke.mockRejectedValue('Bağlı değil')
    await voice.disconnect()
    expect(voice).toMatchObject({ connected: false, roomId: null, rtt: null })
    expect(runningJob()).toBeUndefined()
  })

  it('creating answers the service text or null, and reloads the rooms', async () => {
    const voice = useVoiceStore()
    service.createRoom.mockResolvedValueOnce({ ok: false, status: 409, error: 'Oda zaten var' })
    await expect(voice.createRoom('A', 4, null)).resolves.toBe('Oda zaten var')
    service.createRoom.mockResolvedValueOnce({ ok: true, status: 200, data: {} })
    await expect(voice.createRoom('A', 4, null)).resolves.toBe('Oda oluşturulamadı')
    expect(service.rooms).not.toHaveBeenCalled()
    service.createRoom.mockResolvedValueOnce({ ok: true, status: 200, data: { data: { roomId: 'a' } } })
    await expect(voice.createRoom('A', 4, 'pw')).resolves.toBeNull()
    expect(service.createRoom).toHaveBeenLastCalledWith('A', 4, 'pw')
    expect(service.rooms).toHaveBeenCalledOnce()
  })

  it('keeps the old list when a room request fails', async () => {
    const voice = useVoiceStore()
    const room = { roomId: 'a', hasPassword: false, userCount: 0, maxUsers: 8, users: [] }
    service.rooms.mockResolvedValueOnce({ ok: true, status: 200, data: { data: [room] } })
    await voice.loadRooms()
    service.rooms.mockResolvedValueOnce({ ok: false, status: 0, error: 'İstek başarısız' })
    await voice.loadRooms()
    expect(voice.rooms).toEqual([room])
    expect(voice.roomsLoading).toBe(false)
  })

  it('polls with one timer until stopped', async () => {
    vi.useFakeTimers()
    const voice = useVoiceStore()
    voice.startPolling()
    voice.startPolling()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(service.rooms).toHaveBeenCalledTimes(2)
    voice.stopPolling()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(service.rooms).toHaveBeenCalledTimes(2)
  })
})

describe('controls', () => {
  it('deafening mutes; undeafening keeps the microphone muted', async () => {
    const voice = useVoiceStore()
    await voice.connect()
    ipc.invoke.mockClear()
    await voice.setDeafened(true)
    await voice.setDeafened(false)
    expect(voice.muted).toBe(true)
    expect(calls()).toEqual([
      ['voice_set_deafened', { deafened: true }],
      ['voice_set_muted', { muted: true }],
      ['voice_set_deafened', { deafened: false }],
      ['voice_set_muted', { muted: true }],
    ])
  })

  it('a failed device change shows the back end text, else its own', async () => {
    vi.useFakeTimers()
    const voice = useVoiceStore()
    ipc.invoke.mockRejectedValueOnce('Cihaz bulunamadı: X')
    await voice.applyDevices('X', null)
    expect(voice.error).toBe('Cihaz bulunamadı: X')
    expect([voice.selIn, voice.selOut]).toEqual(['X', null])
    ipc.invoke.mockRejectedValueOnce(new Error('x'))
    await voice.applyDevices(null, null)
    expect(voice.error).toBe('Cihaz değiştirilemedi')
  })
})

describe('events', () => {
  async function connected() {
    const voice = useVoiceStore()
    await voice.join('lobby')
    ipc.invoke.mockClear()
    return voice
  }

  it('rounds the round-trip time and keeps speakers in a new object', async () => {
    const voice = await connected()
    emit('voice:rtt', { ms: 151.4 })
    expect(voice.rtt).toBe(151)
    const before = voice.speaking
    emit('voice:speaking', { user_id: 'u2', speaking: true })
    expect(voice.speaking).toEqual({ u2: true })
    expect(voice.speaking).not.toBe(before)
    emit('voice:level', { mic: 0.1 })
    expect(voice.micLevel).toBe(0.1)
  })

  it('an error event stays until cleared; a newer one replaces it', async () => {
    vi.useFakeTimers()
    const voice = await connected()
    emit('voice:error', { message: 'Sunucu hatası' })
    emit('voice:error', { message: 'Başka hata' })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(voice.error).toBe('Başka hata')
    voice.clearError()
    expect(voice.error).toBe('')
  })

  it('a lost session ends the back-end session and the job', async () => {
    const voice = await connected()
    emit('voice:rtt', { ms: 20 })
    emit('voice:speaking', { user_id: 'u2', speaking: true })
    emit('voice:state', { connected: false, in_room: false, room_id: null, user_count: 0, max_users: 0 })
    expect(voice).toMatchObject({ connected: false, roomId: null, rtt: null, speaking: {}, inRoom: false })
    expect(calls()).toEqual([['voice_disconnect']])
    expect(runningJob()).toBeUndefined()
  })

  it('leaving the room keeps the session', async () => {
    const voice = await connected()
    emit('voice:state', { connected: true, in_room: false, room_id: null, user_count: 0, max_users: 0 })
    expect(voice).toMatchObject({ connected: true, roomId: null })
    expect(ipc.invoke).not.toHaveBeenCalled()
  })

  it('a session ended while connecting is not treated as lost', async () => {
    const voice = useVoiceStore()
    await voice.connect()
    await voice.disconnect()
    ipc.invoke.mockClear()
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'voice_connect') emit('voice:state', { connected: false, in_room: false, room_id: null, user_count: 0, max_users: 0 })
      return null
    })
    await voice.connect()
    expect(calls().map(([cmd]) => cmd)).not.toContain('voice_disconnect')
    expect(voice.connected).toBe(true)
  })
})
