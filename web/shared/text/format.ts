// How sizes and times are written in the views: sizes in 1024-based units, dates in the Turkish
// locale, ages as "5 dk önce".

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

/**
 * Every size the views show: the largest 1024-based unit not above it, up to TB, with one decimal,
 * and plain bytes as a whole number ("15 B", "1.5 KB", "3.0 GB"); "0 B" for zero or no size.
 */
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes < 0) return '0 B'
  const index = Math.max(0, Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))))
  const value = bytes / 1024 ** index
  return `${index === 0 ? Math.round(value) : value.toFixed(1)} ${SIZE_UNITS[index]}`
}

export type TimeValue = string | number | Date | null | undefined

const NO_TIME = '—'

function toDate(value: TimeValue): Date | null {
  if (value === null || value === undefined || value === '') return null
  return value instanceof Date ? value : new Date(value)
}

/** The age of `time` in whole units: "şimdi", "5 dk önce", "3 sa önce", "2 gün önce"; "—" without a time. */
export function timeAgo(time: TimeValue, now: number = Date.now()): string {
  const date = toDate(time)
  if (!date || Number.isNaN(date.getTime())) return NO_TIME
  const seconds = Math.floor((now - date.getTime()) / 1000)
  if (seconds < 60) return 'şimdi'
  if (seconds < 3600) return `${Math.floor(seconds / 60)} dk önce`
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} sa önce`
  return `${Math.floor(seconds / 86_400)} gün önce`
}

export interface DateTimeFormat {
  dateStyle?: Intl.DateTimeFormatOptions['dateStyle']
  /** Leave out to write the date alone. */
  timeStyle?: Intl.DateTimeFormatOptions['timeStyle'] | null
}

/**
 * `time` in the Turkish locale, by default with a medium date and a short time
 * ("31 Oca 2024 15:00"); "—" without a time, and a text that is no time as it is.
 */
export function formatDateTime(
  time: TimeValue,
  { dateStyle = 'medium', timeStyle = 'short' }: DateTimeFormat = {},
): string {
  const date = toDate(time)
  if (!date) return NO_TIME
  if (Number.isNaN(date.getTime())) return String(time)
  return date.toLocaleString('tr-TR', timeStyle ? { dateStyle, timeStyle } : { dateStyle })
}

/**
 * The first letter of a name as an avatar shows it, upper-cased by the Turkish rules ("i" becomes
 * "İ", "ı" becomes "I"); "?" for a blank name.
 */
export function initialOf(name: string | null | undefined): string {
  const first = [...(name ?? '').trim()][0]
  return first ? first.toLocaleUpperCase('tr-TR') : '?'
}
