// How a notification shows: its icon and its age.
import type { NotificationItem } from '@/shared/stores/notifications'

const SOURCE_ICONS: Record<string, string> = {
  assistant: 'pi pi-sparkles',
  chat: 'pi pi-comment',
  sync: 'pi pi-sync',
  reminder: 'pi pi-clock',
}

const PANEL_ICONS: Record<string, string> = { share: 'pi pi-share-alt', friend: 'pi pi-user-plus' }

const KIND_ICONS: Record<string, string> = {
  error: 'pi pi-times-circle',
  warning: 'pi pi-exclamation-triangle',
  success: 'pi pi-check-circle',
}

/** The icon by source, then by kind; the panel also knows shares and friends. */
export function notificationIcon(item: Pick<NotificationItem, 'source' | 'kind'>, inPanel = false): string {
  return SOURCE_ICONS[item.source] ?? (inPanel ? PANEL_ICONS[item.source] : undefined) ?? KIND_ICONS[item.kind] ?? 'pi pi-info-circle'
}

/** "şimdi", "5 dk", "3 sa", or the day and month ("05.03"). */
export function relativeTime(at: number, now = Date.now()): string {
  const seconds = (now - at) / 1000
  if (seconds < 60) return 'şimdi'
  if (seconds < 3600) return `${Math.floor(seconds / 60)} dk`
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} sa`
  // Turkish day.month, written out so that it does not depend on the locale data at hand.
  const date = new Date(at)
  return `${String(date.getDate()).padStart(2, '0')}.${String(date.getMonth() + 1).padStart(2, '0')}`
}
