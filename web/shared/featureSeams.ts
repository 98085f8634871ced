// Hooks into features that are built on their own: the friends store, the assistant's
// progress and the panels one feature lends another's page. Until a feature installs its
// hooks, the calls below do nothing (the friends actions of a public profile stay hidden, the
// friends list is empty and a lent panel is not drawn).
import type { Component } from 'vue'

export interface FriendRequestPush {
  id: unknown
  senderId: unknown
  senderUsername: string
  senderAvatarFileId: unknown
  senderBadge: unknown
  createdAt: string
}

export interface FriendshipStatus {
  status: 'none' | 'pending_sent' | 'pending_received' | 'friends' | string
  requestId?: unknown
}

/** A friend as a picker lists them. */
export interface FriendChoice {
  friendId: number
  username: string
}

export interface FriendsHooks {
  /** Loads the friends store in full (a session began). */
  loadAll(): void
  /**
   * Reads every list again because the hub connected: what it pushed while no connection was up
   * never came.
   */
  catchUp(): void
  newRequest(request: FriendRequestPush): void
  accepted(payload: unknown): void
  refreshRequests(): void
  removed(userId: unknown): void
  /** Takes a chat message; true when the user should be told about it. */
  takeMessage(message: unknown): boolean
  /** The friend `userId` read this account's messages. */
  read(userId: unknown): void
  /** This account read the chat with `friendId` (on another computer too): nothing there is unread. */
  readHere(friendId: unknown): void
  typing(userId: unknown): void
  /** Loads the friends list unless it is fresh (a picker opened). */
  loadList(): void
  /** The friends list as last loaded. */
  list(): readonly FriendChoice[]
  /** Public-profile actions; absent until the friends store exists. */
  profile?: {
    status(username: string): Promise<FriendshipStatus>
    sendRequest(username: string): Promise<string | null>
    cancel(requestId: unknown): Promise<string | null>
    accept(requestId: unknown): Promise<string | null>
    remove(username: string): Promise<string | null>
    openChat(username: string): void
    /** Grows with each friendship change the hub told of (reactive): the status may have changed. */
    changes(): number
  }
}

const nothing = () => {}

const inertFriends: FriendsHooks = {
  loadAll: nothing,
  catchUp: nothing,
  newRequest: nothing,
  accepted: nothing,
  refreshRequests: nothing,
  removed: nothing,
  takeMessage: () => false,
  read: nothing,
  readHere: nothing,
  typing: nothing,
  loadList: nothing,
  list: () => [],
}

let friends: FriendsHooks = inertFriends
let assistantProgress: (key: string) => void = nothing

export function friendsHooks(): FriendsHooks {
  return friends
}

export function installFriendsHooks(hooks: Partial<FriendsHooks>): () => void {
  const previous = friends
  friends = { ...friends, ...hooks }
  return () => {
    friends = previous
  }
}

export function reportAssistantProgress(key: string): void {
  assistantProgress(key)
}

export function installAssistantProgress(handler: (key: string) => void): () => void {
  const previous = assistantProgress
  assistantProgress = handler
  return () => {
    assistantProgress = previous
  }
}

/** Panels a feature lends another feature's page; absent ones are simply not drawn. */
export interface LentPanels {
  /** The sync roots, shown beside the storage folder tree. */
  SyncRootPanel?: Component
}

let lentPanels: LentPanels = {}

export function lentPanel<K extends keyof LentPanels>(name: K): LentPanels[K] {
  return lentPanels[name]
}

export function installLentPanels(panels: LentPanels): () => void {
  const previous = lentPanels
  lentPanels = { ...lentPanels, ...panels }
  return () => {
    lentPanels = previous
  }
}
