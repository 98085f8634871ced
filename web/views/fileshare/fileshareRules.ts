// The small rules of the file sharing view: how progress may move, the links an upload answer
// lacks, the id inside a download link, and the texts of the history rows.
import { API_BASE, PUBLIC_WEB } from '@/services/config'
import { formatBytes, formatDateTime } from '@/shared/text/format'
import type { FileShareRecord } from './fileShareApi'

/** Highest percent shown before the service's answer arrives. */
export const HELD_PERCENT = 99

/**
 * The percent to show for a reported value, or null when it would not raise `current`: the
 * displayed percent never falls and stays at 99 until the upload's answer.
 */
export function raisedPercent(current: number, reported: unknown): number | null {
  if (typeof reported !== 'number' || !Number.isFinite(reported) || reported <= current) return null
  const next = Math.min(HELD_PERCENT, Math.round(reported))
  return next > current ? next : null
}

/** The public page of a dropped file, for answers without `downloadUrl`. */
export function fallbackDownloadLink(id: string): string {
  return `${PUBLIC_WEB}/d/${encodeURIComponent(id)}`
}

/** The delete link of a dropped file, for answers without `deleteUrl`. */
export function fallbackDeleteLink(id: string, deleteToken: string | null | undefined): string {
  return `${API_BASE}/files/delete/${encodeURIComponent(id)}?token=${encodeURIComponent(deleteToken ?? '')}`
}

/** The id in a download link: the first run of characters other than / ? # after "/d/". */
export function linkId(link: string): string | null {
  return /\/d\/([^/?#]+)/.exec(link)?.[1] ?? null
}

/** "<size> · <time>" of a history row; a time that cannot be read stays as it came. */
export function rowMeta(record: Pick<FileShareRecord, 'fileSize' | 'uploadedAt'>): string {
  const time = formatDateTime(record.uploadedAt, { dateStyle: 'short', timeStyle: 'short' })
  return `${formatBytes(record.fileSize)} · ${time === '—' ? String(record.uploadedAt ?? '') : time}`
}

/** `rows` followed by the records of `page` whose id is not listed yet. */
export function appendRows(rows: FileShareRecord[], page: FileShareRecord[]): FileShareRecord[] {
  const seen = new Set(rows.map((row) => row.id))
  const added: FileShareRecord[] = []
  for (const record of page) {
    if (seen.has(record.id)) continue
    seen.add(record.id)
    added.push(record)
  }
  return [...rows, ...added]
}
