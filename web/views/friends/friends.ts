// The friends store: friends, requests, user search and the one-to-one chats, fed by the REST
// calls and by the notification hub's friend and chat messages. Every action that can fail
// answers null on success or the error text to show. Signing out empties it, and answers still
// on their way for the user who left are dropped (they answer like a failure here).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { latestRequest } from '@/shared/loads/latestRequest'
import { useNotificationsStore } from '@/shared/stores/notifications'
import {
  chatApi, friendsApi, type Conversation, type FriendChatMessage, type FriendRecord, type IncomingRequest,
  type OutgoingRequest, type UserSearchHit,
} from '@/services/friendsApi'

export const PAGE_SIZE = 50
export const RELOAD_INTERVAL_MS = 15_000
export const TYPING_SEND_MS = 2_500
export const TYPING_SHOW_MS = 3_000
export const MAX_CHAT_FILE_BYTES = 50 * 1024 * 1024

const BADGES: Record<string, string> = { none: 'Üye', bronze: 'Bronz', silver: 'Gümüş', gold: 'Altın', platinum: 'Platin' }
export function badgeLabel(badge: string | null | undefined): string {
  if (!badge) return 'Üye'
  return BADGES[badge] ?? badge
}

const errorOf = (result: { ok: boolean; error?: string }, fallback: string) => (!result.ok && result.error) || fallback

export const useFriendsStore = defineStore('friends', () => {
  const friends = ref<FriendRecord[]>([])
  const incoming = ref<IncomingRequest[]>([])
  // Grows with every friendship change the hub tells of (a request, an accept, a rejection, a
  // removal), so pages showing one friendship (a public profile) read it again.
  const friendshipChanges = ref(0)
  const outgoing = ref<OutgoingRequest[]>([])
  const searchResults = ref<UserSearchHit[]>([])
  const loading = ref(false)
  const lastLoad = ref(0)
  const conversations = ref<Conversation[]>([])
  const messages = ref<Record<number, FriendChatMessage[]>>({})
  const hasMore = ref<Record<number, boolean>>({})
  // Chats whose first page came from the service; a hub message alone does not count.
  const firstPageLoaded = ref<Record<number, boolean>>({})
  const activeFriendId = ref<number | null>(null)
  // What the user typed to each friend and has not sent: it outlives the drawer closing and
  // another chat being opened.
  const drafts = ref<Record<number, string>>({})
  const typing = ref<Record<number, number>>({})
  const panelOpen = ref(false)
  const fileUrls = new Map<string, string>()
  let lastTypingSent = -Infinity
  // Hub pushes are numbered as they come. A list answer asked for before a push came does not
  // hold its change yet and must not undo it: a request pushed since stays in the list, a friend
  // removed since stays out, messages a peer read since stay read, a chat this account read since
  // (on another computer) stays without unread messages.
  let pushes = 0
  const pushedRequests = new Map<number, number>()
  const removedFriends = new Map<number, number>()
  const readByPeer = new Map<number, number>()
  const readHere = new Map<number, number>()
  const removedSince = (friendId: number, pushesBefore: number) => (removedFriends.get(friendId) ?? 0) > pushesBefore
  let loadsRunning = 0
  const searchLoad = latestRequest()

  const unreadMessages = computed(() => conversations.value.reduce((sum, c) => sum + (c.unreadCount || 0), 0))
  const badge = computed(() => unreadMessages.value + incoming.value.length)
  const activeFriend = computed<FriendRecord | null>(() => {
    const id = activeFriendId.value
    if (id === null) return null
    const friend = friends.value.find((f) => f.friendId === id)
    if (friend) return friend
    const c = conversations.value.find((x) => x.friendId === id)
    return c
      ? { id: 0, friendId: id, username: c.friendUsername, avatarFileId: c.friendAvatarFileId, badge: c.friendBadge, isOnline: c.isOnline, unreadCount: c.unreadCount }
      : null
  })
  const activeMessages = computed(() => (activeFriendId.value === null ? [] : messages.value[activeFriendId.value] ?? []))

  // Every list is loaded again after each change and on each hub message: each shows the answer of
  // its last load.
  const friendsLoad = latestRequest()
  const requestsLoad = latestRequest()
  const conversationsLoad = latestRequest()

  async function refreshFriends() {
    const request = friendsLoad.begin()
    const pushesBefore = pushes
    const result = await friendsApi.list()
    if (!request.current) return
    if (result.ok && Array.isArray(result.data?.friends)) {
      friends.value = result.data.friends.filter((f) => !removedSince(f.friendId, pushesBefore))
    }
  }
  async function refreshRequests() {
    const pushesBefore = pushes
    const request = requestsLoad.begin()
    const [inc, out] = await Promise.all([friendsApi.incoming(), friendsApi.outgoing()])
    if (!request.current) return
    if (inc.ok && Array.isArray(inc.data?.requests)) {
      const answered: IncomingRequest[] = inc.data.requests
      const arrivedSince = incoming.value.filter(
        (r) => (pushedRequests.get(r.id) ?? 0) > pushesBefore && !answered.some((a) => a.id === r.id),
      )
      incoming.value = [...arrivedSince, ...answered]
    }
    if (out.ok && Array.isArray(out.data?.requests)) outgoing.value = out.data.requests
  }
  async function loadConversations() {
    const request = conversationsLoad.begin()
    const pushesBefore = pushes
    const result = await chatApi.conversations()
    if (!request.current) return
    if (!result.ok || !Array.isArray(result.data?.conversations)) return
    // A hub message can arrive while the answer is on its way: a conversation whose last message
    // here is newer than the answer's stays as it is (with its unread count).
    const answered = result.data.conversations
      .filter((c) => !removedSince(c.friendId, pushesBefore))
      .map((c) => ((readHere.get(c.friendId) ?? 0) > pushesBefore ? { ...c, unreadCount: 0 } : c))
    const lastId = (c: Conversation | undefined) => c?.lastMessage?.id ?? -1
    const newer = conversations.value.filter((c) => lastId(c) > lastId(answered.find((a) => a.friendId === c.friendId)))
    const kept = new Set(newer.map((c) => c.friendId))
    conversations.value = [...newer, ...answered.filter((a) => !kept.has(a.friendId))]
  }
  async function loadAll(force = false) {
    if (!force && lastLoad.value && Date.now() - lastLoad.value < RELOAD_INTERVAL_MS) return
    lastLoad.value = Date.now()
    loadsRunning++
    loading.value = true
    try {
      await Promise.all([refreshFriends(), refreshRequests(), loadConversations()])
    } finally {
      if (--loadsRunning === 0) loading.value = false
    }
  }

  /** The results are those of the text searched last, whatever order the answers come in. */
  async function search(text: string) {
    const request = searchLoad.begin()
    const query = text.trim()
    if (query.length < 2) {
      searchResults.value = []
      return
    }
    const result = await friendsApi.search(query)
    if (!request.current) return
    searchResults.value = result.ok && Array.isArray(result.data?.users) ? result.data.users : []
  }
  async function sendRequest(userId: number): Promise<string | null> {
    const result = await friendsApi.sendRequest(userId)
    if (!result.ok) return errorOf(result, 'İstek gönderilemedi')
    const hit = searchResults.value.find((h) => h.id === userId)
    if (hit) Object.assign(hit, { friendshipStatus: 'pending_sent', requestId: result.data?.requestId ?? null })
    await refreshRequests()
    return null
  }
  async function accept(requestId: number): Promise<string | null> {
    const result = await friendsApi.accept(requestId)
    if (!result.ok) return errorOf(result, 'Kabul edilemedi')
    incoming.value = incoming.value.filter((r) => r.id !== requestId)
    await Promise.all([refreshFriends(), loadConversations()])
    return null
  }
  async function reject(requestId: number): Promise<string | null> {
    const result = await friendsApi.reject(requestId)
    if (!result.ok) return errorOf(result, 'Reddedilemedi')
    incoming.value = incoming.value.filter((r) => r.id !== requestId)
    return null
  }
  async function cancel(requestId: number): Promise<string | null> {
    const result = await friendsApi.cancel(requestId)
    if (!result.ok) return errorOf(result, 'İptal edilemedi')
    outgoing.value = outgoing.value.filter((r) => r.id !== requestId)
    const hit = searchResults.value.find((h) => h.requestId === requestId)
    if (hit) Object.assign(hit, { friendshipStatus: 'none', requestId: null })
    return null
  }
  function forget(friendId: number) {
    friends.value = friends.value.filter((f) => f.friendId !== friendId)
    conversations.value = conversations.value.filter((c) => c.friendId !== friendId)
    if (activeFriendId.value === friendId) activeFriendId.value = null
  }
  async function remove(friendId: number): Promise<string | null> {
    const result = await friendsApi.remove(friendId)
    if (!result.ok) return errorOf(result, 'Çıkarılamadı')
    forget(friendId)
    return null
  }

  function sortAscending(list: FriendChatMessage[]) {
    return [...list].sort((a, b) => a.id - b.id)
  }
  /** The messages of a page, mine marked read when the peer read them after the page was asked for. */
  function pageOf(friendId: number, data: { messages?: FriendChatMessage[] } | undefined, pushesBefore: number) {
    const page = Array.isArray(data?.messages) ? data.messages : []
    if ((readByPeer.get(friendId) ?? 0) > pushesBefore) for (const m of page) if (m.isMine) m.isRead = true
    return page
  }
  async function loadMessages(friendId: number) {
    const page = await fetchPage(friendId, pushes)
    if (!page) return
    // Messages that arrived over the hub meanwhile stay, once each.
    const known = new Set(page.map((m) => m.id))
    const extra = (messages.value[friendId] ?? []).filter((m) => !known.has(m.id))
    messages.value[friendId] = sortAscending([...page, ...extra])
    hasMore.value[friendId] = page.length >= PAGE_SIZE
    firstPageLoaded.value[friendId] = true
  }
  async function loadOlder(friendId: number) {
    const cached = messages.value[friendId]
    if (!cached?.length || !hasMore.value[friendId]) return
    const page = await fetchPage(friendId, pushes, cached[0].id)
    if (!page) return
    const known = new Set(cached.map((m) => m.id))
    messages.value[friendId] = [...sortAscending(page.filter((m) => !known.has(m.id))), ...(messages.value[friendId] ?? [])]
    hasMore.value[friendId] = page.length >= PAGE_SIZE
  }
  /** One page of the chat ending before `beforeId` (the newest page without it), or null when the call failed. */
  async function fetchPage(friendId: number, pushesBefore: number, beforeId?: number) {
    const result = await chatApi.messages(friendId, PAGE_SIZE, beforeId)
    return result.ok ? pageOf(friendId, result.data, pushesBefore) : null
  }
  // Chats fetching what they missed, and those asked to fetch again once that ends.
  const catchingUp = new Set<number>()
  const catchUpAgain = new Set<number>()
  /**
   * Fetches the messages of a loaded chat that the hub did not bring while it was away: pages from
   * the newest back until one reaches a message held here (or the chat's start), so a gap longer
   * than a page leaves no hole. They join the list once each, in order. Answers how many messages
   * from the peer were new; nothing changes when a page cannot be read.
   */
  async function fetchMissed(friendId: number): Promise<number> {
    if (catchingUp.has(friendId)) {
      catchUpAgain.add(friendId)
      return 0
    }
    catchingUp.add(friendId)
    let newFromPeer = 0
    try {
      do {
        catchUpAgain.delete(friendId)
        const pushesBefore = pushes
        const held = new Set((messages.value[friendId] ?? []).map((m) => m.id))
        const oldestHeld = messages.value[friendId]?.[0]?.id ?? -Infinity
        const fetched: FriendChatMessage[] = []
        let complete = false
        for (let beforeId: number | undefined; ; ) {
          const page = await fetchPage(friendId, pushesBefore, beforeId)
          if (!page) break
          fetched.push(...page)
          const oldest = Math.min(...page.map((m) => m.id))
          if (page.length < PAGE_SIZE || held.has(oldest) || oldest <= oldestHeld) {
            complete = true
            break
          }
          beforeId = oldest
        }
        if (!complete) break
        const byId = new Map((messages.value[friendId] ?? []).map((m) => [m.id, m]))
        for (const m of fetched) {
          if (!byId.has(m.id) && !m.isMine) newFromPeer++
          byId.set(m.id, m)
        }
        messages.value[friendId] = sortAscending([...byId.values()])
      } while (catchUpAgain.has(friendId))
    } finally {
      catchingUp.delete(friendId)
    }
    return newFromPeer
  }
  /**
   * After the hub was away: the lists are read again, and every chat already loaded fetches the
   * messages it missed. The chat open in the drawer is then marked read, as a message the hub
   * brings to it would be.
   */
  async function catchUp() {
    const loaded = Object.keys(firstPageLoaded.value).map(Number)
    const [, newFromPeer] = await Promise.all([loadAll(true), Promise.all(loaded.map(fetchMissed))])
    const open = activeFriendId.value
    if (panelOpen.value && open !== null && newFromPeer[loaded.indexOf(open)] > 0) await markRead(open)
  }
  /** Nothing in the chat with `friendId` counts as unread: not its conversation, friend or notifications. */
  function clearUnread(friendId: number) {
    const c = conversations.value.find((x) => x.friendId === friendId)
    if (c) c.unreadCount = 0
    const f = friends.value.find((x) => x.friendId === friendId)
    if (f) f.unreadCount = 0
    useNotificationsStore().markChatRead(friendId)
  }
  async function markRead(friendId: number) {
    clearUnread(friendId)
    await chatApi.markRead(friendId)
  }
  async function open(friendId: number) {
    activeFriendId.value = friendId
    panelOpen.value = true
    if (!firstPageLoaded.value[friendId]) await loadMessages(friendId)
    await markRead(friendId)
  }
  function close() {
    activeFriendId.value = null
  }

  function addMessage(peerId: number, message: FriendChatMessage): boolean {
    const list = (messages.value[peerId] ??= [])
    if (list.some((m) => m.id === message.id)) return false
    list.push(message)
    list.sort((a, b) => a.id - b.id)
    const index = conversations.value.findIndex((c) => c.friendId === peerId)
    if (index >= 0) {
      const [c] = conversations.value.splice(index, 1)
      c.lastMessage = message
      conversations.value.unshift(c)
    } else {
      const friend = friends.value.find((f) => f.friendId === peerId)
      conversations.value.unshift({
        friendId: peerId,
        friendUsername: friend?.username ?? (message.isMine ? '' : message.senderUsername ?? ''),
        friendAvatarFileId: friend?.avatarFileId ?? null,
        friendBadge: friend?.badge ?? null,
        isOnline: friend?.isOnline ?? false,
        lastMessage: message,
        unreadCount: 0,
      })
    }
    return true
  }
  async function send(friendId: number, text: string): Promise<string | null> {
    const result = await chatApi.send(friendId, text)
    if (!result.ok || !result.data?.message) return errorOf(result, 'Gönderilemedi')
    addMessage(friendId, result.data.message)
    return null
  }
  async function sendFile(friendId: number, file: File): Promise<string | null> {
    if (file.size > MAX_CHAT_FILE_BYTES) return 'Dosya en fazla 50 MB'
    const result = await chatApi.sendFile(friendId, file)
    if (!result.ok || !result.data?.message) return errorOf(result, 'Dosya gönderilemedi')
    addMessage(friendId, result.data.message)
    return null
  }
  async function deleteMessage(friendId: number, messageId: number): Promise<string | null> {
    const result = await chatApi.delete(messageId)
    if (!result.ok) return errorOf(result, 'Silinemedi')
    messages.value[friendId] = (messages.value[friendId] ?? []).filter((m) => m.id !== messageId)
    return null
  }
  function sendTyping(friendId: number) {
    const now = Date.now()
    if (now - lastTypingSent < TYPING_SEND_MS) return
    lastTypingSent = now
    void chatApi.typing(friendId)
  }
  async function fileUrl(fileId: string): Promise<string> {
    const cached = fileUrls.get(fileId)
    if (cached) return cached
    const result = await chatApi.fileBlob(fileId)
    if (!result.ok) return ''
    const url = URL.createObjectURL(result.blob)
    fileUrls.set(fileId, url)
    return url
  }
  function isTyping(userId: number): boolean {
    const at = typing.value[userId]
    return at !== undefined && Date.now() - at < TYPING_SHOW_MS
  }

  /** A chat message from the hub; true when the user should be told about it. */
  function onMessage(message: FriendChatMessage): boolean {
    const peer = message.isMine ? message.receiverId : message.senderId
    if (!addMessage(peer, message)) return false
    if (message.isMine) return false
    if (panelOpen.value && activeFriendId.value === peer) {
      void markRead(peer)
      return false
    }
    const c = conversations.value.find((x) => x.friendId === peer)
    if (c) c.unreadCount = (c.unreadCount || 0) + 1
    const f = friends.value.find((x) => x.friendId === peer)
    if (f) f.unreadCount = (f.unreadCount || 0) + 1
    return true
  }
  function onRead(readerId: number) {
    readByPeer.set(readerId, ++pushes)
    for (const m of messages.value[readerId] ?? []) if (m.isMine && !m.isRead) m.isRead = true
  }
  /** This account read the chat with `friendId`, here or on another computer. */
  function onReadHere(friendId: number) {
    readHere.set(friendId, ++pushes)
    clearUnread(friendId)
  }
  function onTyping(userId: number) {
    const at = Date.now()
    typing.value[userId] = at
    setTimeout(() => {
      if (typing.value[userId] !== undefined && Date.now() - typing.value[userId] >= TYPING_SHOW_MS - 100) delete typing.value[userId]
    }, TYPING_SHOW_MS)
  }
  function onFriendRequest(request: IncomingRequest) {
    friendshipChanges.value++
    pushedRequests.set(request.id, ++pushes)
    if (!incoming.value.some((r) => r.id === request.id)) incoming.value.unshift(request)
  }
  async function onFriendAccepted() {
    friendshipChanges.value++
    await Promise.all([refreshFriends(), refreshRequests(), loadConversations()])
  }
  async function onFriendRejected() {
    friendshipChanges.value++
    await refreshRequests()
  }
  function onFriendRemoved(userId: number) {
    friendshipChanges.value++
    removedFriends.set(userId, ++pushes)
    forget(userId)
  }

  return {
    friends, incoming, outgoing, searchResults, loading, lastLoad, conversations, messages, hasMore, activeFriendId, drafts,
    typing, panelOpen, unreadMessages, badge, activeFriend, activeMessages, friendshipChanges,
    loadAll, catchUp, refreshRequests, refreshFriends, search, sendRequest, accept, reject, cancel, remove, loadConversations,
    open, close, loadMessages, loadOlder, send, sendFile, markRead, deleteMessage, sendTyping, fileUrl, isTyping,
    onMessage, onRead, onReadHere, onTyping, onFriendRequest, onFriendAccepted, onFriendRejected, onFriendRemoved,
  }
})
