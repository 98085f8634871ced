import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const client = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', async (original) => ({
  ...(await original<typeof import('@/services/apiClient')>()),
  apiClient: client,
}))

// A stand-in for the SignalR connection: records calls and lets a test fire the hub's events.
class FakeHub {
  handlers: Record<string, (...args: any[]) => void> = {}
  closed?: (error?: Error) => void
  reconnecting?: () => void
  reconnected?: () => void
  invoke = vi.fn(async () => null)
  start = vi.fn(async () => {})
  stop = vi.fn(async () => {})
  on(method: string, handler: (...args: any[]) => void) {
    this.handlers[method] = handler
  }
  onclose(handler: (error?: Error) => void) {
    this.closed = handler
  }
  onreconnecting(handler: () => void) {
    this.reconnecting = handler
  }
  onreconnected(handler: () => void) {
    this.reconnected = handler
  }
  push(method: string, payload?: unknown) {
    this.handlers[method](payload)
  }
}
const hubs = vi.hoisted(() => ({ built: [] as any[], tokens: [] as (string | null)[], next: null as any }))
vi.mock('./watchPartyHub', async (original) => ({
  ...(await original<typeof import('./watchPartyHub')>()),
  buildWatchPartyHub: (token: string | null) => {
    hubs.tokens.push(token)
    const hub = hubs.next ?? new FakeHub()
    hubs.next = null
    hubs.built.push(hub)
    return hub
  },
}))

import { useAuthStore } from '@/shared/stores/auth'
import { useJobsStore } from '@/shared/stores/jobs'
import { WATCH_PARTY_JOB_ID, useWatchPartyStore } from './watchParty'
import { watchPartyApi } from './watchPartyApi'

const ROOM = { id: 7, name: 'Cuma', shortCode: 'ABCD23', isActive: true, serverNowMs: 1_000 }
const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const refused = (status: number, error: string) => ({ ok: false, status, error })

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  hubs.built = []
  hubs.tokens = []
  client.get.mockReset().mockResolvedValue(ok({ memberId: 3, status: 'approved', role: 'viewer', canControl: false }))
  client.post.mockReset().mockResolvedValue(ok())
  client.del.mockReset().mockResolvedValue(ok())
})
afterEach(() => vi.useRealTimers())

describe('the room token header', () => {
  const T = { 'X-WP-Token': 'tok' }
  it.each([
    ['join', () => watchPartyApi.join('ABCD23', 'Ali', 'tok'), 'post', ['/watchparty/rooms/by-code/ABCD23/join', { guestName: 'Ali' }, T]],
    ['me', () => watchPartyApi.me(7, 'tok'), 'get', ['/watchparty/rooms/7/me', T]],
    ['members', () => watchPartyApi.members(7, 'tok'), 'get', ['/watchparty/rooms/7/members', T]],
    ['messages', () => watchPartyApi.messages(7, 'tok'), 'get', ['/watchparty/rooms/7/messages', T]],
    ['status', () => watchPartyApi.memberStatus(7, 4, 'approved', 'tok'), 'post', ['/watchparty/rooms/7/members/4/status?status=approved', undefined, T]],
    ['control', () => watchPartyApi.memberControl(7, 4, false, 'tok'), 'post', ['/watchparty/rooms/7/members/4/permission?canControl=false', undefined, T]],
    ['file', () => watchPartyApi.file(7, { fileId: 9 }, 'tok'), 'post', ['/watchparty/rooms/7/file', { fileId: 9 }, T]],
    ['playback', () => watchPartyApi.playback(7, { playing: true, time: 1, rate: 1 }, 'tok'), 'post', ['/watchparty/rooms/7/playback', { playing: true, time: 1, rate: 1 }, T]],
    ['chat', () => watchPartyApi.chat(7, 'selam', 'tok'), 'post', ['/watchparty/rooms/7/chat', { message: 'selam' }, T]],
    ['join without a token', () => watchPartyApi.join('ABCD23', undefined, null), 'post', ['/watchparty/rooms/by-code/ABCD23/join', {}, undefined]],
  ] as const)('%s', async (_, call, method, args) => {
    await call()
    expect(client[method]).toHaveBeenCalledWith(...args)
  })
})

describe('joining', () => {
  it('keeps the token under the code, starts the job and reads its own membership', async () => {
    client.post.mockResolvedValueOnce(ok({ sessionToken: 's1', memberId: 3, status: 'pending', role: 'viewer', room: ROOM }))
    const party = useWatchPartyStore()
    const answer = await party.joinRoom(' abcd23 ')
    expect(answer.ok).toBe(true)
    expect(localStorage.getItem('wp_token_ABCD23')).toBe('s1')
    expect(client.get).toHaveBeenCalledWith('/watchparty/rooms/7/me', { 'X-WP-Token': 's1' })
    expect(party.myStatus).toBe('approved')
    const job = useJobsStore().running.find((entry) => entry.id === WATCH_PARTY_JOB_ID)
    expect(job).toMatchObject({ label: 'Party ile İzle: Cuma', path: '/media/watch-party/ABCD23', icon: 'pi pi-play' })

    await party.connectHub(7)
    await job!.cancel!()
    expect(hubs.built[0].stop).toHaveBeenCalled()
    expect(party.currentRoom).toBeNull()
    expect(party.myStatus).toBe('pending')
  })

  it('says nothing when the service asks for a guest name, and flashes other refusals', async () => {
    const party = useWatchPartyStore()
    client.post.mockResolvedValueOnce(refused(400, 'Misafir ismi gerekli'))
    expect((await party.joinRoom('ABCD23')).ok).toBe(false)
    expect(party.flash).toBeNull()
    client.post.mockResolvedValueOnce(refused(403, 'Oda dolu'))
    await party.joinRoom('ABCD23')
    expect(party.flash?.text).toBe('Oda dolu')
  })

  it('a join still on its way when the user moves to another room writes nothing over the new one', async () => {
    let answerFirst: (value: unknown) => void = () => {}
    client.post.mockReturnValueOnce(new Promise((resolve) => (answerFirst = resolve)))
    const party = useWatchPartyStore()
    const first = party.joinRoom('ABCD23')
    party.resetRoomState()
    const OTHER = { ...ROOM, id: 8, name: 'Pazar', shortCode: 'WXYZ89' }
    client.post.mockResolvedValueOnce(ok({ sessionToken: 's2', memberId: 4, status: 'approved', role: 'viewer', room: OTHER }))
    await party.joinRoom('WXYZ89')
    answerFirst(ok({ sessionToken: 's1', memberId: 3, status: 'pending', role: 'host', room: ROOM }))
    await first
    expect(party.currentRoom?.id).toBe(8)
    expect(party.sessionToken).toBe('s2')
    expect(party.myRole).toBe('viewer')
    // The first room's membership is kept for a return to it.
    expect(localStorage.getItem('wp_token_ABCD23')).toBe('s1')
    expect(useJobsStore().running.find((entry) => entry.id === WATCH_PARTY_JOB_ID)?.label).toBe('Party ile İzle: Pazar')
  })

  it('never sends a code that cannot be one', async () => {
    const party = useWatchPartyStore()
    expect(await party.lookupRoom('../x')).toBeNull()
    expect((await party.joinRoom('AB/CD')).ok).toBe(false)
    expect(client.get).not.toHaveBeenCalled()
    expect(client.post).not.toHaveBeenCalled()
  })
})

describe('the hub', () => {
  async function connected(token: string | null = 's1') {
    const party = useWatchPartyStore()
    party.sessionToken = token
    party.currentRoom = { ...ROOM }
    party.myMemberId = 3
    await party.connectHub(7)
    return { party, hub: hubs.built.at(-1) as FakeHub }
  }

  it('joins the room after the start and again after every reconnect, signed in with the bearer token', async () => {
    useAuthStore().token = 'bearer'
    const { party, hub } = await connected()
    expect(hubs.tokens).toEqual(['bearer'])
    expect(hub.invoke).toHaveBeenCalledWith('JoinRoom', 7, 's1')
    expect(party.hubConnected).toBe(true)
    hub.reconnecting!()
    expect(party.hubConnected).toBe(false)
    hub.reconnected!()
    expect(party.hubConnected).toBe(true)
    expect(hub.invoke).toHaveBeenCalledTimes(2)
    await party.connectHub(7)
    expect(hubs.built).toHaveLength(1)
  })

  it('a guest without a token joins with the empty text; a failed start is tried again later', async () => {
    vi.useFakeTimers()
    const failing = new FakeHub()
    failing.start.mockRejectedValue(new Error('down'))
    hubs.next = failing
    const { party } = await connected(null)
    expect(party.hubConnected).toBe(false)
    expect(failing.invoke).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(hubs.built).toHaveLength(2)
    expect(party.hubConnected).toBe(true)
    expect(hubs.built[1].invoke).toHaveBeenCalledWith('JoinRoom', 7, '')
    party.disconnectHub()
    expect(party.hubConnected).toBe(false)
  })

  it('a playback change moves the room and shows who did it for 5 s, unless it was this member', async () => {
    vi.useFakeTimers()
    const { party, hub } = await connected()
    hub.push('PlaybackChanged', { playing: true, time: 42, rate: 1.5, serverTime: 5_000, actorName: 'Ali', action: 'oynattı', actorId: 9 })
    expect(party.currentRoom).toMatchObject({ playbackPlaying: true, playbackTime: 42, playbackRate: 1.5, playbackUpdatedAtMs: 5_000 })
    expect(party.lastAction).toMatchObject({ actorName: 'Ali', action: 'oynattı' })
    await vi.advanceTimersByTimeAsync(3_000)
    hub.push('PlaybackChanged', { playing: false, time: 45, actorName: 'Ali', action: 'durdurdu', actorId: 9 })
    await vi.advanceTimersByTimeAsync(3_000)
    expect(party.lastAction?.action).toBe('durdurdu')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(party.lastAction).toBeNull()
    hub.push('PlaybackChanged', { playing: true, time: 1, actorName: 'Ben', action: 'oynattı', actorId: 3 })
    expect(party.lastAction).toBeNull()
    expect(party.onPlaybackChanged?.time).toBe(1)
  })

  it('members, statuses, rights, files, chat and closing follow the messages', async () => {
    const { party, hub } = await connected()
    hub.push('MemberJoined', { id: 3, name: 'Ben', isGuest: true, role: 'viewer', status: 'pending', canControl: false })
    hub.push('MemberJoined', { id: 3, name: 'Ben', isGuest: true, role: 'viewer', status: 'pending', canControl: false })
    expect(party.pendingMembers).toHaveLength(1)
    hub.push('MemberStatusChanged', { id: 3, status: 'approved' })
    expect(party.approvedMembers.map((member) => member.id)).toEqual([3])
    hub.push('YourStatusChanged', { status: 'approved' })
    expect([party.isApproved, party.flash?.text]).toEqual([true, 'Odaya kabul edildiniz!'])
    hub.push('MemberPermissionChanged', { id: 3, canControl: true })
    expect([party.canControl, party.flash?.text, party.members[0].canControl]).toEqual([true, 'Kontrol yetkisi verildi', true])

    hub.push('PlaybackChanged', { playing: true, time: 30 })
    hub.push('FileChanged', { fileId: 2, fileStreamId: 'st', fileName: 'film.mp4', contentType: 'video/mp4' })
    expect(party.currentRoom).toMatchObject({ currentFileStreamId: 'st', currentFolderId: null, playbackPlaying: false, playbackTime: 0 })
    expect(party.onFileChanged?.fileName).toBe('film.mp4')

    for (let i = 1; i <= 201; i++) hub.push('ChatMessage', { id: i, memberName: 'Ali', message: `m${i}`, isHost: false })
    expect(party.messages).toHaveLength(200)
    expect(party.messages[0].id).toBe(2)

    hub.push('RoomClosed')
    expect([party.currentRoom?.isActive, party.flash?.text]).toEqual([false, 'Oda kapatıldı'])
  })

  it('what the hub says while a list is on its way is kept on top of the answer', async () => {
    const { party, hub } = await connected()
    const host = { id: 1, name: 'ayse', isGuest: false, role: 'host', status: 'approved', canControl: true }
    let answerMembers!: (value: unknown) => void
    client.get.mockImplementationOnce(() => new Promise((resolve) => (answerMembers = resolve)))
    const members = party.fetchMembers(7)
    hub.push('MemberJoined', { id: 5, name: 'Deniz', isGuest: true, role: 'viewer', status: 'pending', canControl: false })
    hub.push('MemberStatusChanged', { id: 1, status: 'approved' })
    answerMembers(ok([host]))
    await members
    expect(party.members.map((member) => [member.id, member.status])).toEqual([[1, 'approved'], [5, 'pending']])

    let answerMessages!: (value: unknown) => void
    client.get.mockImplementationOnce(() => new Promise((resolve) => (answerMessages = resolve)))
    const messages = party.fetchMessages(7)
    hub.push('ChatMessage', { id: 2, memberName: 'Deniz', message: 'selam', isHost: false })
    hub.push('ChatMessage', { id: 3, memberName: 'Deniz', message: 'orada mısın', isHost: false })
    answerMessages(ok([{ id: 1, memberName: 'ayse', message: 'hoş geldin', isHost: true }, { id: 2, memberName: 'Deniz', message: 'selam', isHost: false }]))
    await messages
    expect(party.messages.map((message) => message.id)).toEqual([1, 2, 3])
  })
})
