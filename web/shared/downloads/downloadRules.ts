// The plain rules of the download list: file names, progress texts, the speed tracker and how
// a resumed answer is taken.
import { formatBytes } from '@/shared/text/format'
import type { DownloadTask } from './downloads'

export const FALLBACK_NAME = 'indirilen-dosya'
const MAX_NUMBER = 999

/** A name safe as one file: slashes become "_", leading dots one "_", "" / "." / ".." a fallback. */
export function safeFileName(name: string): string {
  if (name.trim() === '.' || name.trim() === '..') return FALLBACK_NAME
  const cleaned = name
    .replace(/[\\/]+/g, '_')
    .replace(/^\.+/, '_')
    .trim()
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? FALLBACK_NAME : cleaned
}

/** "a.txt" → ["a", ".txt"]; a leading dot is no extension. */
function splitName(name: string): [string, string] {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
}

/** The longest file name, in UTF-8 bytes, that Linux file systems take. */
const LONGEST_NAME_BYTES = 255

function utf8Size(codePoint: number): number {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4
}

function utf8Length(text: string): number {
  let bytes = 0
  for (const char of text) bytes += utf8Size(char.codePointAt(0)!)
  return bytes
}

/** The longest front of `text` of at most `most` UTF-8 bytes, never ending inside a character. */
function utf8Front(text: string, most: number): string {
  let bytes = 0
  let end = 0
  for (const char of text) {
    bytes += utf8Size(char.codePointAt(0)!)
    if (bytes > most) break
    end += char.length
  }
  return text.slice(0, end)
}

/**
 * The n-th name tried for `name`: the name itself for 0, else "base (n).ext". A numbered name
 * longer than 255 bytes is shortened at the end of its base, between characters, and keeps its
 * extension; an extension too long to keep beside any base is cut at its end instead.
 */
function numberedCandidate(name: string, n: number): string {
  if (n === 0) return name
  const number = ` (${n})`
  let [base, extension] = splitName(name)
  const room = LONGEST_NAME_BYTES - number.length
  const extensionBytes = utf8Length(extension)
  if (utf8Length(base) + extensionBytes > room) {
    if (extensionBytes < room) {
      base = utf8Front(base, room - extensionBytes)
    } else {
      base = utf8Front(name, room)
      extension = ''
    }
  }
  return base + number + extension
}

/** `name`, else the first of its numbered names (n = 1…999) for which `taken` is false; null when all are taken. */
export function numberedName(name: string, taken: (candidate: string) => boolean): string | null {
  for (let n = 0; n <= MAX_NUMBER; n++) {
    const candidate = numberedCandidate(name, n)
    if (!taken(candidate)) return candidate
  }
  return null
}

/** The same numbering, asked of something slow such as the disk. */
export async function numberedNameAsync(name: string, taken: (candidate: string) => Promise<boolean>): Promise<string | null> {
  for (let n = 0; n <= MAX_NUMBER; n++) {
    const candidate = numberedCandidate(name, n)
    if (!(await taken(candidate))) return candidate
  }
  return null
}

export function percentOf(loaded: number, total: number): number {
  if (!total) return 0
  return Math.min(100, Math.round((loaded / total) * 100))
}

/** Time left: "45sn", "2dk 5sn"; "" without a value. */
export function etaText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return ''
  if (seconds < 60) return `${seconds}sn`
  return `${Math.floor(seconds / 60)}dk ${seconds % 60}sn`
}

/** Said of a running transfer in place of its speed while no bytes arrive. */
export const STALLED_TEXT = 'bekleniyor'

/** The meta line of a task in the list. */
export function taskMeta(task: DownloadTask): string {
  if (task.status === 'downloading') {
    const parts = [task.total > 0 ? `${percentOf(task.loaded, task.total)}%` : formatBytes(task.loaded)]
    if (task.speed === 0) parts.push(STALLED_TEXT)
    else if (task.speed) parts.push(`${formatBytes(task.speed)}/sn`)
    const left = etaText(task.eta)
    if (left) parts.push(`~${left}`)
    return parts.join(' · ')
  }
  if (task.status === 'paused') return `Duraklatıldı · ${percentOf(task.loaded, task.total)}%`
  if (task.status === 'done') return 'Tamamlandı · açmak için tıkla'
  return task.error || 'Hata'
}

export interface Progress {
  loaded: number
  total: number
  speed?: number
  eta?: number
}

/** What the tracker reports: a measurement, or a stall (speed 0, no time left) without counts. */
export type ProgressReport = Progress | { speed: 0; eta: undefined }

export const SPEED_INTERVAL_MS = 400
/** Without a new byte for this long a transfer counts as stalled. */
export const STALL_MS = 2000

export interface ProgressTracker {
  (loaded: number, total: number): void
  /** Ends the stall watch; call when the transfer ends. */
  stop(): void
}

/**
 * Follows one transfer from `start` bytes: every call reports `loaded` and `total`; speed and time
 * left are measured again once at least 0.4 s have passed since the last measurement. When no new
 * byte has come for 2 s (from the start on too) it reports the speed as 0 and no time left, so a
 * stalled transfer does not keep showing its last speed.
 */
export function progressTracker(start: number, report: (progress: ProgressReport) => void, now: () => number = Date.now): ProgressTracker {
  let lastTime = now()
  let lastBytes = start
  let newest = start
  let stallTimer: ReturnType<typeof setTimeout> | undefined
  const watchForStall = () => {
    clearTimeout(stallTimer)
    stallTimer = setTimeout(() => report({ speed: 0, eta: undefined }), STALL_MS)
  }
  const track = (loaded: number, total: number) => {
    if (loaded > newest) {
      newest = loaded
      watchForStall()
    }
    const time = now()
    const elapsed = time - lastTime
    if (elapsed < SPEED_INTERVAL_MS) {
      report({ loaded, total })
      return
    }
    const speed = ((loaded - lastBytes) * 1000) / elapsed
    lastTime = time
    lastBytes = loaded
    const progress: Progress = { loaded, total, speed }
    if (speed > 0 && total > 0) progress.eta = Math.max(0, Math.round((total - loaded) / speed))
    report(progress)
  }
  watchForStall()
  return Object.assign(track, { stop: () => clearTimeout(stallTimer) })
}

/**
 * How to take the answer to a request resumed at `offset` of a file known to be `total` bytes
 * (0 when unknown): append only a 206 that starts at the offset of an unchanged file; a 200 (or a
 * 206 anywhere else) is the file again from its start; 416 means the kept part no longer fits.
 */
export type ResumeTake = 'append' | 'write-from-start' | 'request-again'

export function resumeTake(status: number, contentRange: string | null, offset: number, total: number): ResumeTake {
  if (offset === 0) return 'write-from-start'
  if (status === 200) return 'write-from-start'
  if (status !== 206 || !contentRange) return 'request-again'
  const match = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(contentRange.trim())
  if (!match) return 'request-again'
  const startsAtOffset = Number(match[1]) === offset
  const sameTotal = total === 0 || match[3] === String(total)
  return startsAtOffset && sameTotal ? 'append' : 'request-again'
}
