// What each message of the notification hub does: a notification for the user, a change in a
// store, or a command to the back end's sync and clipboard engines. Commands are only sent
// inside the shell and their failures are ignored, so the messages are harmless in a browser.
import { invoke, isShell } from '@/platform'
import { friendsHooks, reportAssistantProgress } from '@/shared/featureSeams'
import { startSync } from '@/shared/syncSession'
import { frameHubHandlers, type HubHandler } from './hubHandlers'
import { useAuthStore } from '@/shared/stores/auth'
import { chatNotificationId, useNotificationsStore, type NotificationKind } from '@/shared/stores/notifications'

export const CLIP_EVENT = 'clip:event'

type Payload = Record<string, unknown> | null | undefined

function field(payload: unknown, name: string): unknown {
  return payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[name] : undefined
}

function str(payload: unknown, name: string): string {
  const value = field(payload, name)
  return typeof value === 'string' ? value : value == null ? '' : String(value)
}

function present(payload: unknown, name: string): boolean {
  const value = field(payload, name)
  return value !== undefined && value !== null && value !== ''
}

/** The message's `timestamp` when it is a valid time, else the time of arrival. */
export function messageTime(payload: unknown): number {
  const stamp = field(payload, 'timestamp')
  const at = typeof stamp === 'string' || typeof stamp === 'number' ? new Date(stamp).getTime() : NaN
  return Number.isFinite(at) ? at : Date.now()
}

export function messageKind(payload: unknown): NotificationKind {
  const type = field(payload, 'type')
  return type === 'success' || type === 'warning' || type === 'error' ? type : 'info'
}

function command(name: string, args?: Record<string, unknown>): Promise<unknown> {
  if (!isShell()) return Promise.resolve(undefined)
  return invoke(name, args).catch(() => undefined)
}

function pullNow() {
  void command('sync_pull_now')
}

export function notificationHubHandlers(): Record<string, HubHandler> {
  const notifications = useNotificationsStore()
  const friends = () => friendsHooks()

  return {
    ...frameHubHandlers(),
    SyncChanged: pullNow,
    SyncDeviceRevoked: pullNow,
    SyncRootsChanged: pullNow,
    SyncConflict: (payload: Payload) => {
      pullNow()
      notifications.add({
        kind: 'warning',
        title: 'Senkron çakışması',
        message: `${str(payload, 'path') || 'Bir dosya'} iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar`,
        source: 'sync',
        path: '/storage/sync',
      })
    },
    SyncDeviceAdded: (payload: Payload) =>
      notifications.add({
        kind: 'info',
        title: 'Yeni cihaz',
        message: `${str(payload, 'name') || 'Bir cihaz'} senkrona eklendi. Aynalamak için Senkronizasyon'a bak.`,
        source: 'sync',
        path: '/storage/sync',
      }),
    // Starting again reloads the ignore rules.
    SyncIgnoreChanged: () => void startSync(),
    ClipboardAdded: (item: Payload) => {
      window.dispatchEvent(new CustomEvent(CLIP_EVENT, { detail: { type: 'added', payload: item } }))
      void command('clip_received', { item }).then((taken) => {
        if (taken !== true) return
        const kind = str(item, 'kind')
        const what = kind === 'text' ? str(item, 'text').slice(0, 80) : str(item, 'fileName') || kind
        notifications.add({
          kind: 'info',
          title: 'Pano',
          message: `${str(item, 'deviceName') || 'Başka cihaz'}: ${what} panona alındı`,
          source: 'sync',
        })
      })
    },
    ClipboardRemoved: (item: Payload) =>
      window.dispatchEvent(new CustomEvent(CLIP_EVENT, { detail: { type: 'removed', payload: item } })),
    SyncShareAdded: (payload: Payload) =>
      notifications.add({
        kind: 'info',
        title: 'Senkron paylaşımı',
        message: `${str(payload, 'ownerUsername') || 'Bir arkadaşın'} seninle senkron paylaştı: ${str(payload, 'path')}`,
        source: 'sync',
        path: '/storage/sync',
      }),
    AgentProgress: (payload: Payload) => reportAssistantProgress(str(payload, 'key')),
    ReceiveNotification: (payload: Payload) =>
      notifications.add({
        kind: messageKind(payload),
        title: str(payload, 'title') || 'Bildirim',
        message: str(payload, 'message'),
        source: 'system',
        at: messageTime(payload),
      }),
    ReceiveToast: (payload: Payload) =>
      notifications.add({
        kind: messageKind(payload),
        title: 'Bildirim',
        message: str(payload, 'message'),
        source: 'system',
        at: messageTime(payload),
      }),
    ReceiveReminder: (payload: Payload) => {
      const note = str(payload, 'noteTitle')
      notifications.add({
        kind: 'warning',
        title: note ? `Hatırlatıcı: ${note}` : 'Hatırlatıcı',
        message: str(payload, 'message'),
        source: 'reminder',
        path: '/storage/notes',
        at: messageTime(payload),
      })
    },
    ReceiveServiceReminder: (payload: Payload) =>
      notifications.add({
        kind: 'warning',
        title: `Servis hatırlatıcı (${str(payload, 'serviceType') || 'servis'})`,
        message: str(payload, 'message'),
        source: 'reminder',
        at: messageTime(payload),
      }),
    ReceiveFileShare: (payload: Payload) =>
      notifications.add({
        kind: 'info',
        title: 'Yeni paylaşım',
        message: `${str(payload, 'ownerUsername')} sizinle bir ${str(payload, 'itemType') === 'file' ? 'dosya' : 'klasör'} paylaştı: ${str(payload, 'itemName')}`,
        source: 'share',
        path: '/storage/shared',
        at: messageTime(payload),
      }),
    ReceiveSharedFolderUpdate: (payload: Payload) =>
      notifications.add({
        kind: 'info',
        title: 'Paylaşılan klasör',
        message: `${str(payload, 'actionByUsername')} bir dosya ${str(payload, 'action') === 'add' ? 'ekledi' : 'sildi'}: ${str(payload, 'fileName')}`,
        source: 'share',
        path: '/storage/shared',
      }),
    ReceiveFriendRequest: (payload: Payload) => {
      const at = messageTime(payload)
      if (present(payload, 'requestId') && present(payload, 'senderId')) {
        friends().newRequest({
          id: field(payload, 'requestId'),
          senderId: field(payload, 'senderId'),
          senderUsername: str(payload, 'senderUsername'),
          senderAvatarFileId: field(payload, 'senderAvatarFileId'),
          senderBadge: field(payload, 'senderBadge'),
          createdAt: new Date(at).toISOString(),
        })
      }
      notifications.add({
        kind: 'info',
        title: 'Arkadaşlık isteği',
        message: `${str(payload, 'senderUsername')} size arkadaşlık isteği gönderdi`,
        source: 'friend',
        at,
      })
    },
    FriendRequestAccepted: (payload: Payload) => {
      friends().accepted(payload)
      notifications.add({
        kind: 'success',
        title: 'Arkadaşlık',
        message: `${str(payload, 'friendUsername')} isteğinizi kabul etti`,
        source: 'friend',
        at: messageTime(payload),
      })
    },
    FriendRequestRejected: () => friends().refreshRequests(),
    FriendRemoved: (payload: Payload) => {
      if (present(payload, 'removedByUserId')) friends().removed(field(payload, 'removedByUserId'))
    },
    ReceiveChatMessage: (message: Payload) => {
      if (!friends().takeMessage(message)) return
      const type = str(message, 'messageType')
      notifications.add({
        id: present(message, 'senderId') && present(message, 'id') ? chatNotificationId(field(message, 'senderId'), field(message, 'id')) : undefined,
        kind: 'info',
        title: str(message, 'senderUsername'),
        message:
          type === 'text'
            ? str(message, 'content')
            : type === 'image'
              ? '📷 Fotoğraf'
              : `📎 ${str(message, 'fileName') || 'Dosya'}`,
        source: 'chat',
      })
    },
    MessagesRead: (payload: Payload) => {
      if (!present(payload, 'readByUserId')) return
      const reader = field(payload, 'readByUserId')
      // This account read the chat with `senderId`, on another computer or in this window.
      const me = useAuthStore().user?.id
      if (present(payload, 'senderId') && me != null && String(reader) === String(me)) friends().readHere(field(payload, 'senderId'))
      else friends().read(reader)
    },
    UserTyping: (payload: Payload) => {
      if (present(payload, 'userId')) friends().typing(field(payload, 'userId'))
    },
    UserUpdated: (payload: Payload) => {
      if (!present(payload, 'badge')) return
      notifications.add({
        kind: 'success',
        title: 'Profil',
        message: `Rozetiniz güncellendi: ${str(payload, 'badge')}`,
        source: 'system',
      })
    },
  } as Record<string, HubHandler>
}

export interface HubRegistrar {
  on(name: string, handler: (...args: unknown[]) => void): void
}

/**
 * Registers every message of the hub on `connection`. The hub's messages expect no answer, and the
 * hub client reports any value a handler returns as an error, so each handler's result is dropped.
 */
export function wireNotificationHub(connection: HubRegistrar): void {
  for (const [name, handler] of Object.entries(notificationHubHandlers())) {
    connection.on(name, (...args) => {
      handler(...args)
    })
  }
}

/**
 * A connection came up (its start or a reconnect). The hub keeps nothing for a client that is not
 * connected, so the friends lists its messages change are read again: a friend request or chat
 * message sent between the sign-in and the connection, or while it was down, shows all the same.
 * They are read only while the connection's token is still the signed-in one.
 */
export function catchUpAfterConnect(token: string | null): void {
  if (token && useAuthStore().token === token) friendsHooks().catchUp()
}
