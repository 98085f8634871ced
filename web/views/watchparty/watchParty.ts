// The store `watchParty`: the user's rooms, the room being watched with its members and chat,
// this member's standing in it, and the hub that keeps all of it current.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { accountLocal } from '@/services/accountStorage'
import type { ApiResult } from '@/services/apiClient'
import { latestRequest } from '@/shared/loads/latestRequest'
import { endedWithSession } from '@/shared/signOut'
import { useAuthStore } from '@/shared/stores/auth'
import { useJobsStore } from '@/shared/stores/jobs'
import { clockOffset, serviceNow } from './playbackSync'
import { RECONNECT_DELAYS_MS, buildWatchPartyHub, type WatchPartyConnection } from './watchPartyHub'
import {
  watchPartyApi as api,
  type JoinAnswer,
  type MeAnswer,
  type WatchChatMessage,
  type WatchMember,
  type WatchRoom,
} from './watchPartyApi'
import { CHAT_KEEP, appendCapped, listOf, normalizeRoomCode, tokenKey } from './watchPartyRules'

export const WATCH_PARTY_JOB_ID = 'watch-party'
export const LOBBY_PATH = '/media/watch-party'
export const LAST_ACTION_MS = 5_000
export const GUEST_NAME_NEEDED = 'Misafir ismi gerekli'
export const ROOM_NOT_FOUND = 'Oda bulunamadı'

export type FlashType = 'info' | 'success' | 'error'
export interface Flash {
  text: string
  type: FlashType
  ts: number
}

export interface PlaybackChange {
  playing: boolean
  time: number
  rate?: number | null
  serverTime?: number | null
  actorName?: string | null
  action?: string | null
  actorId?: number | string | null
}

export interface FileChange {
  fileId?: number | string | null
  fileStreamId?: string | null
  fileName?: string | null
  contentType?: string | null
  folderId?: number | string | null
}

export interface LastAction {
  actorName: string
  action: string
  ts: number
}

const STATUS_FLASH: Record<string, [string, FlashType]> = {
  approved: ['Odaya kabul edildiniz!', 'success'],
  rejected: ['Katılım reddedildi', 'error'],
  kicked: ['Odadan çıkartıldınız', 'error'],
}

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

// A room token taken while signed in is the account's (it may carry host rights) and goes at
// sign-out; a guest's stays on the device, so the guest returns to the same membership.
function keepToken(code: string, token: string) {
  if (useAuthStore().isAuthenticated) accountLocal.setItem(tokenKey(code), token)
  else {
    try {
      storage()?.setItem(tokenKey(code), token)
    } catch {
      // a full or blocked storage keeps nothing
    }
  }
}

function failureText(answer: ApiResult<unknown>, fallback: string): string {
  return (!answer.ok && answer.error) || fallback
}

const sameId = (a: unknown, b: unknown) => a !== null && a !== undefined && String(a) === String(b)

export const useWatchPartyStore = defineStore('watchParty', () => {
  const myRooms = ref<WatchRoom[]>([])
  const currentRoom = ref<WatchRoom | null>(null)
  const members = ref<WatchMember[]>([])
  const messages = ref<WatchChatMessage[]>([])
  const sessionToken = ref<string | null>(null)
  const myMemberId = ref<number | string | null>(null)
  const myStatus = ref('pending')
  const myRole = ref('viewer')
  const myCanControl = ref(false)
  const flash = ref<Flash | null>(null)
  const hubConnected = ref(false)
  const onPlaybackChanged = ref<PlaybackChange | null>(null)
  const onFileChanged = ref<FileChange | null>(null)
  const lastAction = ref<LastAction | null>(null)
  /** Local clock minus the service's, taken when the last room record arrived. */
  const clockOffsetMs = ref(0)

  const isHost = computed(() => myRole.value === 'host')
  const isApproved = computed(() => myStatus.value === 'approved')
  const canControl = computed(() => isHost.value || myCanControl.value)
  const pendingMembers = computed(() => members.value.filter((member) => member.status === 'pending'))
  const approvedMembers = computed(() => members.value.filter((member) => member.status === 'approved'))

  const jobs = useJobsStore()
  let connection: WatchPartyConnection | null = null
  let hubRoomId: number | string | null = null
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  let lastActionTimer: ReturnType<typeof setTimeout> | null = null
  // Changes whenever the room state is reset (the user left for another room or none): answers
  // about the room of before then change nothing shown.
  let visit = 0

  function setFlash(text: string, type: FlashType = 'info') {
    flash.value = { text, type, ts: Date.now() }
  }

  /** Takes a room record from the service, with the clock offset of the moment it arrived. */
  function takeRoom(room: WatchRoom) {
    clockOffsetMs.value = clockOffset(room.serverNowMs, Date.now())
    currentRoom.value = room
  }

  // ---- REST ----

  // The list shows the answer of its last read (each showing of the lobby reads it again).
  const myRoomsLoad = latestRequest()
  async function fetchMyRooms() {
    const request = myRoomsLoad.begin()
    const answer = await api.mine()
    // Asked for by a user who has signed out since: nothing of it, not even its failure, shows.
    if (endedWithSession(answer) || !request.current) return
    if (answer.ok) myRooms.value = listOf<WatchRoom>(answer.data, 'rooms')
    else setFlash(failureText(answer, 'Odalar yüklenemedi'), 'error')
  }

  async function createRoom(options: { name?: string; requireApproval: boolean }): Promise<WatchRoom | null> {
    const body: { name?: string; requireApproval: boolean } = { requireApproval: options.requireApproval }
    if (options.name) body.name = options.name
    const answer = await api.create(body)
    if (!answer.ok || !answer.data) {
      setFlash(failureText(answer, 'Oda oluşturulamadı'), 'error')
      return null
    }
    const room = answer.data
    myRooms.value = [room, ...myRooms.value.filter((existing) => !sameId(existing.id, room.id))]
    setFlash(`Oda oluşturuldu: ${room.shortCode}`, 'success')
    return room
  }

  /** The room of a code, or null; a code that cannot be one is not sent at all. */
  async function lookupRoom(rawCode: string): Promise<WatchRoom | null> {
    const code = normalizeRoomCode(rawCode)
    if (!code) return null
    const asked = visit
    const answer = await api.byCode(code)
    if (!answer.ok || !answer.data || asked !== visit) return null
    takeRoom(answer.data)
    return answer.data
  }

  function restoreToken(rawCode: string) {
    const code = normalizeRoomCode(rawCode)
    sessionToken.value = (code && storage()?.getItem(tokenKey(code))) || null
  }

  function forgetToken(rawCode: string) {
    const code = normalizeRoomCode(rawCode)
    if (code) accountLocal.removeItem(tokenKey(code))
  }

  function leave() {
    disconnectHub()
    resetRoomState()
  }

  async function joinRoom(rawCode: string, guestName?: string): Promise<ApiResult<JoinAnswer>> {
    const code = normalizeRoomCode(rawCode)
    if (!code) return { ok: false, status: 404, error: ROOM_NOT_FOUND }
    const asked = visit
    const answer = await api.join(code, guestName, sessionToken.value)
    if (asked !== visit) {
      // The user is in another room now: keep this room's membership for a return, nothing else.
      if (answer.ok && answer.data?.sessionToken) keepToken(code, answer.data.sessionToken)
      return answer
    }
    if (!answer.ok || !answer.data) {
      const text = failureText(answer, 'Odaya katılınamadı')
      if (text !== GUEST_NAME_NEEDED) setFlash(text, 'error')
      return answer.ok ? { ok: false, status: answer.status, error: text } : answer
    }
    const joined = answer.data
    sessionToken.value = joined.sessionToken || sessionToken.value
    myMemberId.value = joined.memberId
    myStatus.value = joined.status
    myRole.value = joined.role
    if (joined.room) takeRoom(joined.room)
    if (sessionToken.value) keepToken(code, sessionToken.value)
    jobs.start({
      id: WATCH_PARTY_JOB_ID,
      label: `Party ile İzle: ${currentRoom.value?.name || code}`,
      path: `${LOBBY_PATH}/${code}`,
      icon: 'pi pi-play',
      cancel: leave,
      session: true,
    })
    if (currentRoom.value) await refreshMe(currentRoom.value.id)
    return answer
  }

  async function refreshMe(roomId: number | string) {
    const asked = visit
    const answer = await api.me(roomId, sessionToken.value)
    if (!answer.ok || !answer.data || asked !== visit) return
    const me: MeAnswer = answer.data
    myMemberId.value = me.memberId
    myStatus.value = me.status
    myRole.value = me.role
    myCanControl.value = me.canControl === true
    if (me.sessionToken) sessionToken.value = me.sessionToken
  }

  // Hub messages that arrive while a list is being fetched may be newer than the answer: they
  // are applied again on top of it, so a member who joined meanwhile is not lost.
  const memberReplays = new Set<Array<() => void>>()
  const chatReplays = new Set<WatchChatMessage[]>()

  function applyMemberEvent(apply: () => void) {
    apply()
    for (const replay of memberReplays) replay.push(apply)
  }

  async function fetchMembers(roomId: number | string) {
    const replay: Array<() => void> = []
    memberReplays.add(replay)
    const answer = await api.members(roomId, sessionToken.value).finally(() => memberReplays.delete(replay))
    if (!answer.ok) return
    members.value = listOf<WatchMember>(answer.data, 'members')
    for (const apply of replay) apply()
  }

  async function fetchMessages(roomId: number | string) {
    const arrived: WatchChatMessage[] = []
    chatReplays.add(arrived)
    const answer = await api.messages(roomId, sessionToken.value).finally(() => chatReplays.delete(arrived))
    if (!answer.ok) return
    let list = listOf<WatchChatMessage>(answer.data, 'messages')
    for (const message of arrived) {
      if (!list.some((known) => sameId(known.id, message.id))) list = [...list, message]
    }
    messages.value = list.slice(-CHAT_KEEP)
  }

  function updateMember(memberId: number | string, fields: Partial<WatchMember>) {
    members.value = members.value.map((member) => (sameId(member.id, memberId) ? { ...member, ...fields } : member))
  }

  async function setMemberStatus(roomId: number | string, memberId: number | string, status: string) {
    const answer = await api.memberStatus(roomId, memberId, status, sessionToken.value)
    if (answer.ok) updateMember(memberId, { status })
    else setFlash(failureText(answer, 'İşlem başarısız'), 'error')
  }

  async function setMemberControl(roomId: number | string, memberId: number | string, flag: boolean) {
    const answer = await api.memberControl(roomId, memberId, flag, sessionToken.value)
    if (answer.ok) updateMember(memberId, { canControl: flag })
    else setFlash(failureText(answer, 'İşlem başarısız'), 'error')
  }

  async function setFile(roomId: number | string, fileId: number | string, folderId?: number | string | null) {
    const body: { fileId: number | string; folderId?: number | string } = { fileId }
    if (folderId !== null && folderId !== undefined) body.folderId = folderId
    const answer = await api.file(roomId, body, sessionToken.value)
    if (!answer.ok) setFlash(failureText(answer, 'Dosya değiştirilemedi'), 'error')
    return answer.ok
  }

  async function setPlayback(roomId: number | string, playing: boolean, time: number, rate: number) {
    await api.playback(roomId, { playing, time, rate }, sessionToken.value)
  }

  async function sendChat(roomId: number | string, text: string) {
    const answer = await api.chat(roomId, text, sessionToken.value)
    if (!answer.ok) setFlash(failureText(answer, 'Mesaj gönderilemedi'), 'error')
  }

  async function closeRoom(roomId: number | string) {
    const answer = await api.close(roomId)
    if (!answer.ok) {
      setFlash(failureText(answer, 'İşlem başarısız'), 'error')
      return
    }
    myRooms.value = myRooms.value.filter((room) => !sameId(room.id, roomId))
    setFlash('Oda kapatıldı', 'success')
  }

  // ---- hub messages ----

  function playbackChanged(change: PlaybackChange) {
    const room = currentRoom.value
    if (room) {
      room.playbackPlaying = change.playing
      room.playbackTime = change.time
      if (typeof change.rate === 'number') room.playbackRate = change.rate
      // Without the service's time the change happened now, on the service's clock.
      room.playbackUpdatedAtMs =
        typeof change.serverTime === 'number' ? change.serverTime : serviceNow(Date.now(), clockOffsetMs.value)
      room.playbackUpdatedAt = new Date().toISOString()
    }
    onPlaybackChanged.value = { ...change }
    if (change.actorName && change.action && !sameId(change.actorId, myMemberId.value)) {
      const action: LastAction = { actorName: change.actorName, action: change.action, ts: Date.now() }
      lastAction.value = action
      if (lastActionTimer) clearTimeout(lastActionTimer)
      lastActionTimer = setTimeout(() => {
        if (lastAction.value === action || lastAction.value?.ts === action.ts) lastAction.value = null
      }, LAST_ACTION_MS)
    }
  }

  function memberPermissionChanged({ id, canControl: flag }: { id: number | string; canControl: boolean }) {
    applyMemberEvent(() => updateMember(id, { canControl: flag }))
    if (sameId(id, myMemberId.value)) {
      myCanControl.value = flag
      setFlash(flag ? 'Kontrol yetkisi verildi' : 'Kontrol yetkisi alındı', flag ? 'success' : 'info')
    }
  }

  function fileChanged(change: FileChange) {
    const room = currentRoom.value
    if (room) {
      room.currentFileId = change.fileId ?? null
      room.currentFileStreamId = change.fileStreamId ?? null
      room.currentFileName = change.fileName ?? null
      room.currentFileContentType = change.contentType ?? null
      room.currentFolderId = change.folderId ?? null
      room.playbackPlaying = false
      room.playbackTime = 0
    }
    onFileChanged.value = { ...change }
  }

  function memberJoined(member: WatchMember) {
    applyMemberEvent(() => {
      if (!members.value.some((existing) => sameId(existing.id, member.id))) members.value = [...members.value, member]
    })
  }

  function memberStatusChanged({ id, status }: { id: number | string; status: string }) {
    applyMemberEvent(() => updateMember(id, { status }))
  }

  function yourStatusChanged({ status }: { status: string }) {
    myStatus.value = status
    const shown = STATUS_FLASH[status]
    if (shown) setFlash(...shown)
  }

  function chatMessage(message: WatchChatMessage) {
    messages.value = appendCapped(messages.value, message)
    for (const arrived of chatReplays) arrived.push(message)
  }

  function roomClosed() {
    setFlash('Oda kapatıldı', 'info')
    if (currentRoom.value) currentRoom.value.isActive = false
  }

  // ---- the hub ----

  function joinOnHub(built: WatchPartyConnection, roomId: number | string) {
    built.invoke('JoinRoom', roomId, sessionToken.value ?? '').catch(() => {
      // the service sends nothing more to this member until the next join
    })
  }

  function clearRetry() {
    if (retryTimer) clearTimeout(retryTimer)
    retryTimer = null
  }

  // A hub that could not start, or that gave up reconnecting, is tried again on the same
  // schedule, the last delay repeating, until the room is left.
  function retryLater(roomId: number | string, attempt: number) {
    clearRetry()
    const delay = RECONNECT_DELAYS_MS[Math.min(attempt, RECONNECT_DELAYS_MS.length - 1)]
    retryTimer = setTimeout(() => {
      retryTimer = null
      if (hubRoomId !== null && sameId(hubRoomId, roomId)) void startHub(roomId, attempt + 1)
    }, Math.max(delay, RECONNECT_DELAYS_MS[1]))
  }

  async function startHub(roomId: number | string, attempt: number) {
    const previous = connection
    connection = null
    if (previous) await previous.stop().catch(() => {})
    const built = buildWatchPartyHub(useAuthStore().token)
    built.on('PlaybackChanged', playbackChanged)
    built.on('MemberPermissionChanged', memberPermissionChanged)
    built.on('FileChanged', fileChanged)
    built.on('MemberJoined', memberJoined)
    built.on('MemberStatusChanged', memberStatusChanged)
    built.on('YourStatusChanged', yourStatusChanged)
    built.on('ChatMessage', chatMessage)
    built.on('RoomClosed', roomClosed)
    built.onclose(() => {
      if (connection !== built) return
      hubConnected.value = false
      retryLater(roomId, 0)
    })
    built.onreconnecting(() => {
      if (connection === built) hubConnected.value = false
    })
    built.onreconnected(() => {
      if (connection !== built) return
      hubConnected.value = true
      joinOnHub(built, roomId)
    })
    connection = built
    try {
      await built.start()
    } catch {
      if (connection === built) {
        hubConnected.value = false
        retryLater(roomId, attempt)
      }
      return
    }
    if (connection !== built) return
    hubConnected.value = true
    joinOnHub(built, roomId)
  }

  async function connectHub(roomId: number | string) {
    if (connection && hubConnected.value && sameId(hubRoomId, roomId)) return
    clearRetry()
    hubRoomId = roomId
    await startHub(roomId, 0)
  }

  function disconnectHub() {
    clearRetry()
    hubRoomId = null
    const previous = connection
    connection = null
    hubConnected.value = false
    if (previous) void previous.stop().catch(() => {})
  }

  function resetRoomState() {
    visit += 1
    if (jobs.running.some((job) => job.id === WATCH_PARTY_JOB_ID)) jobs.finish(WATCH_PARTY_JOB_ID)
    currentRoom.value = null
    members.value = []
    messages.value = []
    sessionToken.value = null
    myMemberId.value = null
    myStatus.value = 'pending'
    myRole.value = 'viewer'
    myCanControl.value = false
    onPlaybackChanged.value = null
    onFileChanged.value = null
    lastAction.value = null
    clockOffsetMs.value = 0
  }

  return {
    myRooms,
    currentRoom,
    members,
    messages,
    sessionToken,
    myMemberId,
    myStatus,
    myRole,
    myCanControl,
    flash,
    hubConnected,
    onPlaybackChanged,
    onFileChanged,
    lastAction,
    clockOffsetMs,
    isHost,
    isApproved,
    canControl,
    pendingMembers,
    approvedMembers,
    setFlash,
    fetchMyRooms,
    createRoom,
    lookupRoom,
    restoreToken,
    forgetToken,
    joinRoom,
    refreshMe,
    fetchMembers,
    fetchMessages,
    setMemberStatus,
    setMemberControl,
    setFile,
    setPlayback,
    sendChat,
    closeRoom,
    connectHub,
    disconnectHub,
    resetRoomState,
  }
})
