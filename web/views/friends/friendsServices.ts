// What the friends store gives the frame and the hub: its badge and drawer flag, and the
// handlers of the hub's friend and chat messages and of the session's start and end.
import { installFriendsHooks } from '@/app/featureSeams'
import { installFrameServices, type FrameFriends } from '@/app/frameServices'
import type { FriendChatMessage, IncomingRequest } from './friendsApi'
import { useFriendsStore } from './friends'

const idOf = (value: unknown) => Number(value)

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
  const uninstallFrame = installFrameServices({ friends: frameFriends })
  const uninstallHooks = installFriendsHooks({
    loadAll: () => void store.loadAll(true),
    reset: () => store.reset(),
    newRequest: (request) => store.onFriendRequest(request as unknown as IncomingRequest),
    accepted: () => void store.onFriendAccepted(),
    refreshRequests: () => void store.refreshRequests(),
    removed: (userId) => store.onFriendRemoved(idOf(userId)),
    takeMessage: (message) => store.onMessage(message as FriendChatMessage),
    read: (userId) => store.onRead(idOf(userId)),
    typing: (userId) => store.onTyping(idOf(userId)),
  })
  return () => {
    uninstallHooks()
    uninstallFrame()
  }
}
