// The user's notifications: a persistent list (newest first, at most 200), up to three toasts
// that vanish 5 seconds after they came, and an OS notification while the window is not in
// front. Saved after every change to notifications.json under "items". Signing out empties the
// list, the saved file included: chat previews and friend requests are the user's own.
import { defineStore } from 'pinia'
import { computed, shallowRef } from 'vue'
import { isShell } from '@/platform'
import { accountValue } from '@/services/accountStorage'
import { shellModule } from '@/platform/shellBridge'

export type NotificationKind = 'info' | 'success' | 'warning' | 'error'
export type NotificationSource = 'system' | 'sync' | 'share' | 'friend' | 'chat' | 'reminder' | 'assistant'

export interface NotificationItem {
  id: string
  kind: NotificationKind
  title: string
  message: string
  source: NotificationSource
  path?: string
  at: number
  read: boolean
}

export type NewNotification = Omit<NotificationItem, 'id' | 'at' | 'read'> & { id?: string; at?: number }

export const MAX_ITEMS = 200
export const MAX_TOASTS = 3
export const TOAST_MS = 5_000
const BODY_LIMIT = 200

const saved = accountValue<NotificationItem[]>('notifications')

/** The id of the notification of chat message `messageId` from `senderId`: reading the chat marks it read. */
export function chatNotificationId(senderId: unknown, messageId: unknown): string {
  return `chat:${String(senderId)}:${String(messageId)}`
}

/** The body of an OS notification: long messages are cut to 197 characters and "…". */
export function osBody(message: string): string {
  return message.length > BODY_LIMIT ? `${message.slice(0, BODY_LIMIT - 3)}…` : message
}

/** Whether the window is out of sight; a failed question counts as in front. */
async function windowInBackground(): Promise<boolean> {
  try {
    const window = await shellModule('window')
    const [visible, focused, minimized] = await Promise.all([
      window.isVisible(),
      window.isFocused(),
      window.isMinimized(),
    ])
    return !visible || !focused || minimized
  } catch {
    return false
  }
}

let permission: Promise<boolean> | null = null

async function askPermission(): Promise<boolean> {
  const notification = await shellModule('notification')
  if (await notification.isPermissionGranted()) return true
  return (await notification.requestPermission()) === 'granted'
}

async function showOsNotification(item: NotificationItem): Promise<void> {
  try {
    if (!isShell() || !(await windowInBackground())) return
    permission ??= askPermission().catch(() => false)
    if (!(await permission)) return
    const notification = await shellModule('notification')
    await notification.sendNotification({ title: item.title, body: osBody(item.message) })
  } catch {
    // the toast and the list still have it
  }
}

/** Forgets the remembered permission (tests). */
export function resetNotificationPermission(): void {
  permission = null
}

function validItem(value: unknown): value is NotificationItem {
  const item = value as NotificationItem | null
  return Boolean(item) && typeof item!.id === 'string' && typeof item!.at === 'number'
}

export const useNotificationsStore = defineStore('notifications', () => {
  // Plain items, replaced (never changed in place) on every change: the list is rewritten whole
  // anyway, and plain objects keep 200 items cheap.
  const items = shallowRef<NotificationItem[]>([])
  const toasts = shallowRef<NotificationItem[]>([])
  const unread = computed(() => items.value.filter((item) => !item.read).length)
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>()
  let counter = 0
  let hydrated = false

  function save() {
    saved.write(items.value).catch(() => {})
  }

  async function hydrate(): Promise<void> {
    if (hydrated) return
    hydrated = true
    let loaded: unknown = null
    try {
      loaded = await saved.read()
    } catch {
      // an unreadable store counts as empty
    }
    const present = new Set(items.value.map((item) => item.id))
    const extra = Array.isArray(loaded) ? loaded.filter((item) => validItem(item) && !present.has(item.id)) : []
    items.value = [...items.value, ...extra].sort((a, b) => b.at - a.at).slice(0, MAX_ITEMS)
  }

  function dismissToast(id: string) {
    toasts.value = toasts.value.filter((toast) => toast.id !== id)
  }

  function add(input: NewNotification): NotificationItem {
    const item: NotificationItem = {
      ...input,
      id: input.id ?? `${Date.now()}-${++counter}`,
      at: input.at ?? Date.now(),
      read: false,
    }
    items.value = [item, ...items.value.filter((other) => other.id !== item.id)].slice(0, MAX_ITEMS)
    save()
    void showOsNotification(item)
    toasts.value = [item, ...toasts.value.filter((toast) => toast.id !== item.id)].slice(0, MAX_TOASTS)
    // A newer item with the same id restarts its toast's time.
    clearTimeout(toastTimers.get(item.id))
    toastTimers.set(
      item.id,
      setTimeout(() => {
        toastTimers.delete(item.id)
        dismissToast(item.id)
      }, TOAST_MS),
    )
    return item
  }

  function markAllRead() {
    if (!unread.value) return
    items.value = items.value.map((item) => ({ ...item, read: true }))
    save()
  }

  function markRead(id: string) {
    const index = items.value.findIndex((item) => item.id === id)
    if (index < 0 || items.value[index].read) return
    items.value = items.value.map((item, i) => (i === index ? { ...item, read: true } : item))
    save()
  }

  /** Marks the notifications of the chat messages from `senderId` read (the chat was read). */
  function markChatRead(senderId: unknown) {
    const prefix = chatNotificationId(senderId, '')
    const ofChat = (item: NotificationItem) => !item.read && item.source === 'chat' && item.id.startsWith(prefix)
    if (!items.value.some(ofChat)) return
    items.value = items.value.map((item) => (ofChat(item) ? { ...item, read: true } : item))
    save()
  }

  function remove(id: string) {
    items.value = items.value.filter((item) => item.id !== id)
    save()
  }

  function clear() {
    items.value = []
    save()
  }

  return { items, toasts, unread, hydrate, add, dismissToast, markAllRead, markRead, markChatRead, remove, clear }
})
