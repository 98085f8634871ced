// The voice chat store: the room list from the service, and the back end's voice session as the
// page sees it through its commands and events. Signing out ends the session (the microphone
// stops) and forgets the rooms.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isShell } from '@/platform'
import { latestRequest } from '@/shared/loads/latestRequest'
import { sessionTicket, SESSION_ENDED } from '@/shared/signOut'
import { useJobsStore } from '@/shared/stores/jobs'
import { voiceApi as service, voiceServer, answerText, type Room, type RoomUser } from './api'
import { voiceApi as backend, listenVoice, type VoiceDevices } from './voiceApi'

export const VOICE_JOB_ID = 'voice-room'
export const VOICE_PATH = '/community/voice'
export const POLL_MS = 5000
export const DEFAULT_JOIN_CAPACITY = 16
export const NOT_IN_SHELL = 'Sesli sohbet yalnız masaüstü uygulamasında çalışır'

/** A rejected command's text: the text itself, an error's message, else `fallback`. */
function rejectionText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error || fallback
  if (error instanceof Error && error.message) return error.message
  return fallback
}

export const useVoiceStore = defineStore('voice', () => {
  const rooms = ref<Room[]>([])
  const roomsLoading = ref(false)
  const connected = ref(false)
  const connecting = ref(false)
  const roomId = ref<string | null>(null)
  const userCount = ref(0)
  const maxUsers = ref(0)
  const muted = ref(false)
  const deafened = ref(false)
  const micLevel = ref(0)
  const rtt = ref<number | null>(null)
  const error = ref('')
  const speaking = ref<Record<string, boolean>>({})
  const volumes = ref<Record<string, number>>({})
  const devices = ref<VoiceDevices | null>(null)
  const selIn = ref<string | null>(null)
  const selOut = ref<string | null>(null)
  const myUserId = ref<string | null>(null)

  const inRoom = computed(() => connected.value && roomId.value !== null)
  const currentRoom = computed(() => rooms.value.find((room) => room.roomId === roomId.value) ?? null)
  const roomUsers = computed<RoomUser[]>(() => currentRoom.value?.users ?? [])

  const jobs = useJobsStore()
  let listening = false
  let pollTimer: ReturnType<typeof setInterval> | null = null

  function finishJob() {
    if (jobs.running.some((job) => job.id === VOICE_JOB_ID)) jobs.finish(VOICE_JOB_ID)
  }

  /** A failure stays on screen until the user closes it or tries again. */
  function setError(text: string) {
    error.value = text
  }

  function clearError() {
    error.value = ''
  }

  function installListeners() {
    if (listening || !isShell()) return
    listening = true
    void listenVoice('voice:state', ({ payload }) => {
      // The back end lost the session on its own (not through disconnect or a new connect): end
      // it there too, so no audio thread keeps capturing behind an idle page.
      const lost = !payload.connected && connected.value && !connecting.value
      connected.value = payload.connected
      roomId.value = payload.in_room ? payload.room_id : null
      userCount.value = payload.user_count
      maxUsers.value = payload.max_users
      if (!payload.connected) {
        speaking.value = {}
        rtt.value = null
      }
      if (lost) {
        backend.disconnect().catch(() => {})
        finishJob()
      }
    })
    void listenVoice('voice:speaking', ({ payload }) => {
      speaking.value = { ...speaking.value, [payload.user_id]: payload.speaking }
    })
    void listenVoice('voice:level', ({ payload }) => {
      micLevel.value = payload.mic
    })
    void listenVoice('voice:rtt', ({ payload }) => {
      rtt.value = Math.round(payload.ms)
    })
    void listenVoice('voice:error', ({ payload }) => {
      setError(payload.message)
    })
  }

  // Polled, and loaded again after every join, leave and new room: the list shows the answer of its
  // last load.
  const roomsLoad = latestRequest()
  async function loadRooms() {
    const request = roomsLoad.begin()
    roomsLoading.value = true
    const result = await service.rooms()
    if (!request.current) return
    roomsLoading.value = false
    if (result.ok && Array.isArray(result.data?.data)) rooms.value = result.data.data
  }

  function startPolling() {
    if (pollTimer !== null) return
    pollTimer = setInterval(() => void loadRooms(), POLL_MS)
  }

  function stopPolling() {
    if (pollTimer === null) return
    clearInterval(pollTimer)
    pollTimer = null
  }

  async function createRoom(name: string, capacity: number, password?: string | null): Promise<string | null> {
    const result = await service.createRoom(name, capacity, password)
    if (!result.ok || !result.data?.data) return answerText(result, 'Oda oluşturulamadı')
    await loadRooms()
    return null
  }

  async function connect(): Promise<string | null> {
    if (!isShell()) return NOT_IN_SHELL
    if (connected.value) return null
    installListeners()
    connecting.value = true
    const session = sessionTicket()
    try {
      const result = await service.token()
      const credentials = result.ok ? result.data?.data : undefined
      if (!credentials) return answerText(result, 'Ses token alınamadı')
      myUserId.value = credentials.userId
      const { host, port } = voiceServer()
      await backend.connect({
        host,
        port,
        apiKey: credentials.apiKey,
        apiSecret: credentials.apiSecret,
        userId: credentials.userId,
        displayName: credentials.displayName,
      })
      if (!session.current) {
        await backend.disconnect().catch(() => {})
        return SESSION_ENDED
      }
      connected.value = true
      // A new back-end session starts unmuted, undeafened and with every player at full volume.
      await backend.setMuted(muted.value)
      await backend.setDeafened(deafened.value)
      for (const [userId, volume] of Object.entries(volumes.value)) await backend.setVolume(userId, volume)
      return null
    } catch (failure) {
      return rejectionText(failure, 'Bağlanılamadı')
    } finally {
      connecting.value = false
    }
  }

  async function join(id: string, password?: string | null, capacity?: number | null): Promise<string | null> {
    const session = sessionTicket()
    const failed = await connect()
    if (failed) return failed
    try {
      await backend.join(id, password ? password : null, capacity ?? DEFAULT_JOIN_CAPACITY)
    } catch (failure) {
      return typeof failure === 'string' && failure ? failure : 'Odaya katılınamadı'
    }
    if (!session.current) return SESSION_ENDED
    roomId.value = id
    jobs.start({ id: VOICE_JOB_ID, label: `Sesli sohbet: ${id}`, path: VOICE_PATH, icon: 'pi pi-microphone', cancel: () => leave(), session: true })
    void loadRooms()
    return null
  }

  async function leave() {
    await backend.leave().catch(() => {})
    roomId.value = null
    speaking.value = {}
    finishJob()
    await loadRooms()
  }

  async function disconnect() {
    await backend.disconnect().catch(() => {})
    connected.value = false
    roomId.value = null
    speaking.value = {}
    rtt.value = null
    finishJob()
  }

  async function setMuted(value: boolean) {
    muted.value = value
    if (connected.value) await backend.setMuted(value).catch((failure) => setError(rejectionText(failure, 'Bağlanılamadı')))
  }

  async function setDeafened(value: boolean) {
    deafened.value = value
    if (value) muted.value = true
    if (!connected.value) return
    try {
      await backend.setDeafened(value)
      await backend.setMuted(muted.value)
    } catch (failure) {
      setError(rejectionText(failure, 'Bağlanılamadı'))
    }
  }

  async function setVolume(userId: string, volume: number) {
    volumes.value = { ...volumes.value, [userId]: volume }
    if (connected.value) await backend.setVolume(userId, volume).catch((failure) => setError(rejectionText(failure, 'Bağlanılamadı')))
  }

  async function loadDevices() {
    if (!isShell()) return
    try {
      devices.value = await backend.devices()
    } catch {
      // the last list stays
    }
  }

  async function applyDevices(input: string | null, output: string | null) {
    selIn.value = input
    selOut.value = output
    try {
      await backend.setDevices(input, output)
    } catch (failure) {
      setError(typeof failure === 'string' && failure ? failure : 'Cihaz değiştirilemedi')
    }
  }

  return {
    rooms,
    roomsLoading,
    connected,
    connecting,
    roomId,
    userCount,
    maxUsers,
    muted,
    deafened,
    micLevel,
    rtt,
    error,
    speaking,
    volumes,
    devices,
    selIn,
    selOut,
    myUserId,
    inRoom,
    currentRoom,
    roomUsers,
    loadRooms,
    startPolling,
    stopPolling,
    createRoom,
    connect,
    join,
    leave,
    disconnect,
    setMuted,
    setDeafened,
    setVolume,
    loadDevices,
    applyDevices,
    setError,
    clearError,
  }
})
