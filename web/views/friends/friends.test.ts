import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { FriendChatMessage } from '@/services/friendsApi'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { useFriendsStore, MAX_CHAT_FILE_BYTES } = await import('./friends')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (error: string) => ({ ok: false, status: 500, error })

function message(id: number, fields: Partial<FriendChatMessage> = {}): FriendChatMessage {
  return {
    id, senderId: 2, receiverId: 1, senderUsername: 'ece', isMine: false, isRead: false, messageType: 'text',
    content: `m${id}`, createdAt: '2026-01-01T00:00:00Z', ...fields,
  }
}
const page = (from: number, count: number) => Array.from({ length: count }, (_, i) => message(from + i))

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  api.post.mockResolvedValue(ok())
  vi.useRealTimers()
})

describe('friends store', () => {
  it('pages 50 then 0 older messages and keeps them in id order', async () => {
    const store = useFriendsStore()
    api.get.mockResolvedValueOnce(ok({ messages: page(51, 50).reverse() })).mockResolvedValueOnce(ok({ messages: [] }))
    await store.open(2)
    expect(api.get).toHaveBeenLastCalledWith('/chat/messages/2?limit=50')
    expect(store.hasMore[2]).toBe(true)
    expect(store.activeMessages.map((m) => m.id)).toEqual(page(51, 50).map((m) => m.id))
    await store.loadOlder(2)
    expect(api.get).toHaveBeenLastCalledWith('/chat/messages/2?limit=50&beforeId=51')
    expect(store.hasMore[2]).toBe(false)
    await store.loadOlder(2)
    expect(api.get).toHaveBeenCalledTimes(2)
  })

  it('still loads the history of a chat that first got a hub message', async () => {
    const store = useFriendsStore()
    expect(store.onMessage(message(200))).toBe(true)
    api.get.mockResolvedValueOnce(ok({ messages: page(51, 50) }))
    await store.open(2)
    expect(store.activeMessages).toHaveLength(51)
    expect(store.hasMore[2]).toBe(true)
  })

  it('a message for the open chat marks it read; a stranger opens a conversation with unread 1', async () => {
    const store = useFriendsStore()
    api.get.mockResolvedValue(ok({ messages: [] }))
    await store.open(2)
    api.post.mockClear()
    expect(store.onMessage(message(5))).toBe(false)
    expect(api.post).toHaveBeenCalledWith('/chat/read/2')
    expect(store.unreadMessages).toBe(0)

    expect(store.onMessage(message(6, { senderId: 9, senderUsername: 'yabancı' }))).toBe(true)
    expect(store.conversations[0]).toMatchObject({ friendId: 9, friendUsername: 'yabancı', unreadCount: 1, isOnline: false })
    expect(store.badge).toBe(1)
  })

  it('a chat read on another computer counts nothing unread, even in a conversations answer asked for before', async () => {
    const store = useFriendsStore()
    expect(store.onMessage(message(5))).toBe(true)
    expect(store.badge).toBe(1)
    let answer: (value: unknown) => void = () => {}
    api.get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const loading = store.loadConversations()
    store.onReadHere(2)
    expect(store.badge).toBe(0)
    answer(ok({ conversations: [{ friendId: 2, friendUsername: 'ece', lastMessage: message(5), unreadCount: 1 }] }))
    await loading
    expect(store.badge).toBe(0)
  })

  it('shows a sent message once when the hub echoes it', async () => {
    const store = useFriendsStore()
    const mine = message(7, { senderId: 1, receiverId: 2, isMine: true })
    api.post.mockResolvedValueOnce(ok({ message: mine }))
    expect(await store.send(2, 'm7')).toBeNull()
    expect(store.onMessage(mine)).toBe(false)
    expect(store.messages[2].map((m) => m.id)).toEqual([7])
    store.onRead(2)
    expect(store.messages[2][0].isRead).toBe(true)
    api.post.mockResolvedValueOnce(fail('Engellendi')).mockResolvedValueOnce(ok({}))
    expect(await store.send(2, 'x')).toBe('Engellendi')
    expect(await store.send(2, 'x')).toBe('Gönderilemedi')
  })

  it('sends one typing signal per 2.5 s across chats and shows typing for 3 s', () => {
    vi.useFakeTimers()
    const store = useFriendsStore()
    store.sendTyping(2)
    store.sendTyping(3)
    expect(api.post).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(2_500)
    store.sendTyping(3)
    expect(api.post).toHaveBeenLastCalledWith('/chat/typing/3')
    store.onTyping(2)
    vi.advanceTimersByTime(2_999)
    expect(store.isTyping(2)).toBe(true)
    vi.advanceTimersByTime(1)
    expect(store.isTyping(2)).toBe(false)
    expect(store.typing[2]).toBeUndefined()
  })

  it('sends a file of exactly 50 MiB and refuses one byte more', async () => {
    const store = useFriendsStore()
    const sized = (size: number) => ({ size, name: 'f' }) as File
    api.upload.mockResolvedValue(ok({ message: message(8, { isMine: true, senderId: 1, receiverId: 2, messageType: 'file' }) }))
    expect(await store.sendFile(2, sized(MAX_CHAT_FILE_BYTES + 1))).toBe('Dosya en fazla 50 MB')
    expect(api.upload).not.toHaveBeenCalled()
    expect(await store.sendFile(2, sized(MAX_CHAT_FILE_BYTES))).toBeNull()
    expect(api.upload).toHaveBeenCalledTimes(1)
  })

  it('loads everything once within 15 s unless forced, and keeps lists whose call failed', async () => {
    vi.useFakeTimers()
    const store = useFriendsStore()
    api.get.mockImplementation(async (path: string) =>
      path === '/friends' ? ok({ friends: [{ id: 1, friendId: 2, username: 'ece', unreadCount: 0 }] }) : fail('x'),
    )
    await store.loadAll()
    await store.loadAll()
    expect(api.get).toHaveBeenCalledTimes(4)
    await store.loadAll(true)
    expect(api.get).toHaveBeenCalledTimes(8)
    vi.advanceTimersByTime(15_000)
    await store.loadAll()
    expect(api.get).toHaveBeenCalledTimes(12)
    expect(store.friends).toHaveLength(1)
    expect(store.incoming).toEqual([])
  })

  it('keeps a conversation that a hub message started while the conversation list was on its way', async () => {
    const store = useFriendsStore()
    let answer!: (value: unknown) => void
    api.get.mockImplementation((path: string) =>
      path === '/chat/conversations' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(ok({})),
    )
    const loading = store.loadConversations()
    expect(store.onMessage(message(30))).toBe(true)
    answer(ok({ conversations: [{ friendId: 4, friendUsername: 'can', lastMessage: message(3, { senderId: 4 }), unreadCount: 0 }] }))
    await loading
    expect(store.conversations.map((c) => [c.friendId, c.unreadCount])).toEqual([[2, 1], [4, 0]])
    expect(store.badge).toBe(1)
  })

  it('a request sent before the hub connected shows once it connects, whichever load answers last', async () => {
    const store = useFriendsStore()
    const answers: Array<(value: unknown) => void> = []
    api.get.mockImplementation((path: string) =>
      path === '/friends/requests/incoming' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(ok({})),
    )
    // The sign-in's load is asked before the request is sent; its push is lost, as no connection
    // is up yet. The connection's catch-up load then finds the request.
    const signIn = store.loadAll(true)
    const catchUp = store.loadAll(true)
    answers[1](ok({ requests: [{ id: 5, senderId: 9, senderUsername: 'can' }] }))
    await vi.waitFor(() => expect(store.incoming.map((r) => r.id)).toEqual([5]))
    expect(store.loading).toBe(true)
    answers[0](ok({ requests: [] }))
    await Promise.all([signIn, catchUp])
    expect(store.incoming.map((r) => r.id)).toEqual([5])
    expect(store.badge).toBe(1)
    expect(store.loading).toBe(false)
  })

  it('a friend the hub removed while the lists were on its way stays removed, until a later load lists them again', async () => {
    const store = useFriendsStore()
    const lists = (friendIds: number[]) => ({
      '/friends': ok({ friends: friendIds.map((friendId) => ({ id: friendId, friendId, username: `u${friendId}`, unreadCount: 0 })) }),
      '/chat/conversations': ok({ conversations: friendIds.map((friendId) => ({ friendId, friendUsername: `u${friendId}`, lastMessage: message(friendId, { senderId: friendId }), unreadCount: 1 })) }),
    })
    let answer!: (value: Record<string, unknown>) => void
    const asked = new Promise<Record<string, unknown>>((resolve) => (answer = resolve))
    api.get.mockImplementation(async (path: string) => (await asked)[path] ?? ok({}))
    const loading = store.loadAll(true)
    store.onFriendRemoved(2)
    answer(lists([2, 3]))
    await loading
    expect(store.friends.map((f) => f.friendId)).toEqual([3])
    expect(store.conversations.map((c) => c.friendId)).toEqual([3])
    expect(store.badge).toBe(1)

    // Friends again later: a load asked after the removal shows them.
    api.get.mockImplementation(async (path: string) => lists([2, 3])[path as '/friends'] ?? ok({}))
    await store.loadAll(true)
    expect(store.friends.map((f) => f.friendId)).toEqual([2, 3])
  })

  it('messages the peer read while their page was on its way show read; those of another chat do not', async () => {
    const store = useFriendsStore()
    const mine = (id: number, peer: number) => message(id, { isMine: true, senderId: 1, receiverId: peer })
    let answer!: (value: unknown) => void
    api.get.mockImplementation((path: string) =>
      path.startsWith('/chat/messages/2') ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(ok({ messages: [mine(9, 3)] })),
    )
    const loading = store.loadMessages(2)
    store.onRead(2)
    answer(ok({ messages: [mine(4, 2), message(5), mine(6, 2)] }))
    await loading
    expect(store.messages[2].map((m) => [m.id, m.isRead])).toEqual([[4, true], [5, false], [6, true]])
    await store.loadMessages(3)
    expect(store.messages[3].map((m) => m.isRead)).toEqual([false])
  })

  it('keeps a friend request that the hub brought while the request list was on its way', async () => {
    const store = useFriendsStore()
    const request = (id: number) => ({ id, senderId: id, senderUsername: `u${id}`, createdAt: '2026-01-01T00:00:00Z' })
    store.onFriendRequest(request(1))
    let answer!: (value: unknown) => void
    api.get.mockImplementation((path: string) =>
      path === '/friends/requests/incoming' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(ok({ requests: [] })),
    )
    const refreshing = store.refreshRequests()
    store.onFriendRequest(request(7))
    // Asked before request 7 came, the answer holds request 9 but neither 7 nor 1 (gone since).
    answer(ok({ requests: [request(9)] }))
    await refreshing
    expect(store.incoming.map((r) => r.id)).toEqual([7, 9])
    expect(store.badge).toBe(2)
  })

  describe('after the hub was away', () => {
    // The service's chat with friend 2: pages of the newest `limit` messages before `beforeId`.
    function serveChat(history: () => FriendChatMessage[]) {
      api.get.mockImplementation(async (path: string) => {
        const url = new URL(path, 'http://service')
        if (!url.pathname.startsWith('/chat/messages/2')) return ok({})
        const limit = Number(url.searchParams.get('limit'))
        const before = Number(url.searchParams.get('beforeId') ?? Infinity)
        return ok({ messages: history().filter((m) => m.id < before).slice(-limit) })
      })
    }
    const chatPages = () => api.get.mock.calls.map(([path]) => path as string).filter((path) => path.startsWith('/chat/messages/'))

    it('a loaded chat fetches what it missed once, in order, beside a message the hub brought since', async () => {
      const store = useFriendsStore()
      let history = page(1, 2)
      serveChat(() => history)
      await store.open(2)
      history = page(1, 6)
      // The hub is back and brings message 6 before the catch-up reads the chat.
      store.onMessage(message(6))
      api.get.mockClear()
      api.post.mockClear()
      await Promise.all([store.catchUp(), store.catchUp()])
      expect(store.messages[2].map((m) => m.id)).toEqual([1, 2, 3, 4, 5, 6])
      // The open chat is marked read for what it missed.
      expect(api.post).toHaveBeenCalledWith('/chat/read/2')
      // A chat never opened is not read: its first page loads when it is opened.
      store.onMessage(message(7, { senderId: 3 }))
      api.get.mockClear()
      await store.catchUp()
      expect(chatPages()).toEqual(['/chat/messages/2?limit=50'])
    })

    it('a gap longer than a page is fetched back to the messages held, leaving no hole', async () => {
      const store = useFriendsStore()
      let history = page(1, 50)
      serveChat(() => history)
      await store.loadMessages(2)
      history = page(1, 170)
      api.get.mockClear()
      await store.catchUp()
      expect(chatPages()).toEqual(['/chat/messages/2?limit=50', '/chat/messages/2?limit=50&beforeId=121', '/chat/messages/2?limit=50&beforeId=71'])
      expect(store.messages[2].map((m) => m.id)).toEqual(page(1, 170).map((m) => m.id))
    })

    it('keeps the chat as it was when a page of what it missed cannot be read', async () => {
      const store = useFriendsStore()
      serveChat(() => page(1, 50))
      await store.loadMessages(2)
      let calls = 0
      api.get.mockImplementation(async (path: string) =>
        !path.startsWith('/chat/messages/') ? ok({}) : ++calls === 1 ? ok({ messages: page(101, 50) }) : fail('Sunucu hatası'),
      )
      await store.catchUp()
      expect(store.messages[2].map((m) => m.id)).toEqual(page(1, 50).map((m) => m.id))
    })
  })
})
