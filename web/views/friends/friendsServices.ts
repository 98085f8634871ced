// What the friends store gives the frame and the hub: its badge, drawer flag and drawer, the
// handlers of the hub's friend and chat messages and of the session's start, the friendship
// actions of a public profile, and the chat boxes' unsent text kept through a forced sign-out.
import { defineAsyncComponent, markRaw } from 'vue'
import { installFriendsHooks, type FriendsHooks, type FriendshipStatus } from '@/shared/featureSeams'
import { frameServices, installFrameServices, type FrameFriends } from '@/shared/frameServices'
import { accountApi } from '@/services/accountApi'
import { afterTyped, joinKeptWork, keptPreview, restoreKeptWorkWith } from '@/shared/keptWork'
import { friendsApi, type FriendChatMessage, type IncomingRequest } from '@/services/friendsApi'
import { useFriendsStore } from './friends'

const idOf = (value: unknown) => Number(value)

/** The friendship actions of a public profile, which names its user; ids are looked up once. */
export function profileFriendActions(store: ReturnType<typeof useFriendsStore>): NonNullable<FriendsHooks['profile']> {
  const ids = new Map<string, number>()
  async function userId(username: string): Promise<number | null> {
    const key = username.toLocaleLowerCase('tr-TR')
    const known = ids.get(key)
    if (known !== undefined) return known
    const result = await accountApi.publicProfile<{ id?: number | string }>(username)
    const id = result.ok ? Number(result.data?.id) : NaN
    if (!Number.isFinite(id)) return null
    ids.set(key, id)
    return id
  }
  const NOT_FOUND = 'Kullanıcı bulunamadı'
  return {
    async status(username): Promise<FriendshipStatus> {
      const id = await userId(username)
      if (id === null) return { status: 'none' }
      const result = await friendsApi.status(id)
      const data = result.ok ? (result.data as Partial<FriendshipStatus> | undefined) : undefined
      return data?.status ? { status: data.status, requestId: data.requestId ?? null } : { status: 'none' }
    },
    async sendRequest(username) {
      const id = await userId(username)
      return id === null ? NOT_FOUND : store.sendRequest(id)
    },
    cancel: (requestId) => store.cancel(idOf(requestId)),
    accept: (requestId) => store.accept(idOf(requestId)),
    async remove(username) {
      const id = await userId(username)
      return id === null ? NOT_FOUND : store.remove(id)
    },
    openChat(username) {
      void userId(username).then((id) => {
        if (id !== null) void store.open(id)
      })
    },
    changes: () => store.friendshipChanges,
  }
}

export function installFriendsServices(): () => void {
  const store = useFriendsStore()
  const frameFriends: FrameFriends = {
    get badge() {
      return store.badge
    },
    get panelOpen() {
      return store.panelOpen
    },
    set panelOpen(open: boolean) {
      store.panelOpen = open
    },
  }
  const uninstallFrame = installFrameServices({
    friends: frameFriends,
    panels: { ...frameServices().panels, FriendsPanel: markRaw(defineAsyncComponent(() => import('./FriendsPanel.vue'))) },
  })
  const uninstallHooks = installFriendsHooks({
    loadAll: () => void store.loadAll(true),
    catchUp: () => void store.catchUp(),
    newRequest: (request) => store.onFriendRequest(request as unknown as IncomingRequest),
    accepted: () => void store.onFriendAccepted(),
    refreshRequests: () => void store.onFriendRejected(),
    removed: (userId) => store.onFriendRemoved(idOf(userId)),
    takeMessage: (message) => store.onMessage(message as FriendChatMessage),
    read: (userId) => store.onRead(idOf(userId)),
    readHere: (friendId) => store.onReadHere(idOf(friendId)),
    typing: (userId) => store.onTyping(idOf(userId)),
    loadList: () => void store.loadAll(),
    list: () => store.friends,
    profile: profileFriendActions(store),
  })
  const uninstallKept = keepChatDrafts(store)
  return () => {
    uninstallKept()
    uninstallHooks()
    uninstallFrame()
  }
}

/**
 * Text typed to a friend and not sent is kept through a sign-out the service forced, and put back
 * in that chat's box when the same account signs in again (after anything typed there since).
 */
function keepChatDrafts(store: ReturnType<typeof useFriendsStore>): () => void {
  const nameOf = (friendId: number) =>
    store.friends.find((f) => f.friendId === friendId)?.username ??
    store.conversations.find((c) => c.friendId === friendId)?.friendUsername ??
    String(friendId)
  const leave = joinKeptWork(() =>
    Object.entries(store.drafts)
      .filter(([, text]) => text.trim())
      .map(([id, text]) => ({ kind: 'chat', label: `Sohbet: ${nameOf(Number(id))}`, preview: keptPreview(text), data: { friendId: Number(id), text } })),
  )
  const stopRestoring = restoreKeptWorkWith('chat', (item) => {
    const { friendId, text } = item.data as { friendId: number; text: string }
    if (!Number.isFinite(friendId) || typeof text !== 'string') return
    store.drafts[friendId] = afterTyped(store.drafts[friendId] ?? '', text)
    void store.open(friendId)
  })
  return () => {
    leave()
    stopRestoring()
  }
}
