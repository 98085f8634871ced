// How the friends drawer writes times, days, previews and file sizes.
import type { FriendChatMessage } from '@/services/friendsApi'

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()

// Formatters are made once: making one per bubble costs more than the bubble.
const HOUR_MINUTE = new Intl.DateTimeFormat('tr-TR', { hour: '2-digit', minute: '2-digit' })
const DAY_MONTH = new Intl.DateTimeFormat('tr-TR', { day: '2-digit', month: '2-digit' })
const FULL_DATE = new Intl.DateTimeFormat('tr-TR', { day: '2-digit', month: 'long', year: 'numeric' })

/** A conversation's last activity: the time today, else day and month. */
export function rowTime(iso: string | null | undefined, now = new Date()): string {
  if (!iso) return ''
  const date = new Date(iso)
  if (Number.isNaN(date.getTime())) return ''
  return sameDay(date, now) ? HOUR_MINUTE.format(date) : DAY_MONTH.format(date)
}

export function bubbleTime(iso: string): string {
  const date = new Date(iso)
  return Number.isNaN(date.getTime()) ? '' : HOUR_MINUTE.format(date)
}

/** The separator above a message: "Bugün", "Dün" or the full date. */
export function dayLabel(iso: string, now = new Date()): string {
  const date = new Date(iso)
  if (sameDay(date, now)) return 'Bugün'
  const yesterday = new Date(now)
  yesterday.setDate(now.getDate() - 1)
  if (sameDay(date, yesterday)) return 'Dün'
  return FULL_DATE.format(date)
}

/** Whether a day separator goes before message `index` of `list`. */
export function startsDay(list: readonly FriendChatMessage[], index: number): boolean {
  if (index === 0) return true
  const a = new Date(list[index - 1].createdAt)
  const b = new Date(list[index].createdAt)
  return !sameDay(a, b)
}

export function previewOf(message: FriendChatMessage | null | undefined): string {
  if (!message) return ''
  const body =
    message.messageType === 'image'
      ? '📷 Fotoğraf'
      : message.messageType === 'file'
        ? `📎 ${message.fileName || 'Dosya'}`
        : (message.content ?? '')
  return message.isMine ? `Sen: ${body}` : body
}
