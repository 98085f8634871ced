// How sizes and times are written in the views: sizes in 1024-based units, dates in the Turkish
// locale, ages as "5 dk önce".

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const
export type SizeUnit = (typeof SIZE_UNITS)[number]

export interface SizeFormat {
  /** Digits after the decimal point (default 1). */
  decimals?: number
  /** Drops trailing zeros after the point: 2 KB instead of 2.0 KB (default false). */
  trimZeros?: boolean
  /** Writes plain byte counts with decimals as well: 512.0 B instead of 512 B (default false). */
  decimalsForBytes?: boolean
  /** The largest unit; bigger sizes are written in it (default "TB"). */
  largestUnit?: SizeUnit
  /** The text for zero or no size (default "0 B"). */
  zero?: string
}

/** `bytes` in the largest 1024-based unit not above it, e.g. 1536 → "1.5 KB". */
export function formatSize(bytes: number | null | undefined, format: SizeFormat = {}): string {
  const { decimals = 1, trimZeros = false, decimalsForBytes = false, largestUnit = 'TB', zero = '0 B' } = format
  if (!bytes || !Number.isFinite(bytes) || bytes < 0) return zero
  const largest = SIZE_UNITS.indexOf(largestUnit)
  const index = Math.max(0, Math.min(largest, Math.floor(Math.log(bytes) / Math.log(1024))))
  const value = bytes / 1024 ** index
  let text = index === 0 && !decimalsForBytes ? String(Math.round(value)) : value.toFixed(decimals)
  if (trimZeros && text.includes('.')) text = text.replace(/\.?0+$/, '')
  return `${text} ${SIZE_UNITS[index]}`
}

/** The usual size text: one decimal, none for bytes, up to TB ("1.5 KB", "1023 B", "0 B"). */
export function formatBytes(bytes: number | null | undefined): string {
  return formatSize(bytes)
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
