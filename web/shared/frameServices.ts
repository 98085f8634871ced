// What the frame needs of the account, notification, download, friends, assistant and notes
// features, as small interfaces. Each feature installs its implementation at start-up
// (`installFrameServices` in the bootstrap); until then the frame runs with the inert
// defaults below: nobody signed in, nothing unread, no panels.
import type { Component } from 'vue'
import { apiClient, type ApiResult } from '@/services/apiClient'

export interface ServiceGet {
  get<T = unknown>(path: string): Promise<ApiResult<T>>
}

export interface FrameUser {
  id: number | string
  username: string
  avatarFileId?: string | null
}

export interface FrameAuth {
  readonly isAuthenticated: boolean
  readonly user: FrameUser | null
  /** Reads the stored sign-in. */
  init(): Promise<void> | void
  /** Starts the services that follow the signed-in session. */
  startSessionServices(): void
  /** Locks the session for a frozen session or account. */
  setLocked(reason: string): void
  logout(): Promise<void> | void
}

export interface FrameNotifications {
  readonly unread: number
  hydrate(): Promise<void> | void
  markAllRead(): void
}

export interface FrameDownloads {
  readonly unseenCount: number
  readonly activeCount: number
  /** Set by the list when a download starts: the frame opens its panel and clears it on closing. */
  panelOpen: boolean
  hydrate(): Promise<void> | void
  markSeen(): void
}

export interface FrameFriends {
  readonly badge: number
  panelOpen: boolean
}

export interface FrameAssistant {
  /** Installs, once per page, the panel's reaction to new replies. */
  installReplyWatcher(): void
  open(): void
}

export interface FrameNotes {
  trackVisit(): void
  trackLeave(): void
}

/** A storage search hit as the service sends it. */
export interface StorageSearchResult {
  type: 'folder' | 'file'
  id: number | string
  name: string
  fileId?: string
  contentType?: string
  parentFolderId?: number | string | null
  parentFolderName?: string | null
  folderPath?: string | null
}

/** A share made to the user, as the shared-with-me list sends it. */
export interface IncomingShare {
  id: number | string
  ownerUsername: string
  itemType: 'file' | 'folder'
  itemName: string
  contentType?: string | null
}

export interface FrameSearchSources {
  storageSearch(query: string, limit: number): Promise<ApiResult<{ results?: StorageSearchResult[] }>>
  sharedWithMe(): Promise<ApiResult<{ shares?: IncomingShare[] }>>
}

/** Components the frame places; absent ones are simply not drawn. */
export interface FramePanels {
  NotificationsPanel?: Component
  DownloadsPanel?: Component
  FriendsPanel?: Component
  AssistantPanel?: Component
  NotificationToasts?: Component
}

export interface FrameServices {
  /** GET calls of the frame (update check, search): the REST client. */
  api: ServiceGet
  auth: FrameAuth
  notifications: FrameNotifications
  downloads: FrameDownloads
  friends: FrameFriends
  assistant: FrameAssistant
  notes: FrameNotes
  search: FrameSearchSources
  panels: FramePanels
}

const nothing = () => {}

function defaultServices(): FrameServices {
  return {
    api: { get: apiClient.get },
    auth: { isAuthenticated: false, user: null, init: nothing, startSessionServices: nothing, setLocked: nothing, logout: nothing },
    notifications: { unread: 0, hydrate: nothing, markAllRead: nothing },
    downloads: { unseenCount: 0, activeCount: 0, panelOpen: false, hydrate: nothing, markSeen: nothing },
    friends: { badge: 0, panelOpen: false },
    assistant: { installReplyWatcher: nothing, open: nothing },
    notes: { trackVisit: nothing, trackLeave: nothing },
    search: {
      // Through whichever `api` is installed at the time of the call.
      storageSearch: (query, limit) => current.api.get(`/storage/search?q=${encodeURIComponent(query)}&limit=${limit}`),
      sharedWithMe: () => current.api.get('/friend-shares/shared-with-me?includeHidden=false'),
    },
    panels: {},
  }
}

let current = defaultServices()

/** Replaces some services; answers a function that restores the previous set. */
export function installFrameServices(services: Partial<FrameServices>): () => void {
  const previous = current
  current = { ...current, ...services }
  return () => {
    current = previous
  }
}

export function frameServices(): FrameServices {
  return current
}
