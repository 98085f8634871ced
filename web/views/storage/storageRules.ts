// Plain rules of the storage view: order of the grid, the route query, preview kinds, the
// share link of an answer, the quota bar and size texts.
import { formatBytes } from '@/shared/text/format'
import type { ShareAnswer } from '@/services/storageApi'

/** How long a flash text stays unless a newer one replaces it. */
export const FLASH_MS = 2200

const collator = new Intl.Collator('tr', { sensitivity: 'base' })
/** Names in Turkish order, case and accents ignored. */
export const compareNames = (a: string, b: string) => collator.compare(a, b)

/** Folders first, then files; each by name (`compareNames`). */
export function sortItems<T extends { type: string; name: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => {
    if (a.type !== b.type) return a.type === 'folder' ? -1 : 1
    return compareNames(a.name, b.name)
  })
}

/** The `folder` query as a folder id: a non-empty number text, else the root (null). */
export function folderFromQuery(value: unknown): number | null {
  const text = Array.isArray(value) ? value[0] : value
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return null
  return Number(text.trim())
}

export type PreviewKind = 'image' | 'video' | 'audio' | 'pdf' | 'html' | 'text' | 'none'

export function previewKind(contentType: string | null | undefined): PreviewKind {
  const type = (contentType ?? '').toLowerCase()
  if (type.startsWith('image/')) return 'image'
  if (type.startsWith('video/')) return 'video'
  if (type.startsWith('audio/')) return 'audio'
  if (type === 'application/pdf') return 'pdf'
  if (type === 'text/html') return 'html'
  if (type.startsWith('text/') || type.includes('json') || type.includes('xml') || type.includes('javascript')) return 'text'
  return 'none'
}

/** The link of a share answer: the first of share.url, shareUrl, url, share.shareUrl. */
export function shareLinkOf(data: ShareAnswer | undefined | null): string | null {
  return data?.share?.url || data?.shareUrl || data?.url || data?.share?.shareUrl || null
}

export function quotaFill(usedPercentage: number | null | undefined): number {
  const value = Number(usedPercentage)
  return Number.isFinite(value) ? Math.max(0, Math.min(100, value)) : 0
}

/** Tile sizes: empty for none (a folder), else the size as everywhere. */
export function tileSize(bytes: number | null | undefined): string {
  return bytes ? formatBytes(bytes) : ''
}
