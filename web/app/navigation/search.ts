// The frame's search: pages of the navigation, the user's files and the shares made to them.
import type { IncomingShare, StorageSearchResult } from '@/shared/frameServices'
import type { NavGroup } from '@/shared/navigation/navigation'

export type SearchHitKind = 'page' | 'file' | 'share'

export interface SearchHit {
  kind: SearchHitKind
  label: string
  parentLabel: string
  icon: string
  /** The route a hit opens. */
  path: string
}

export const MAX_PAGE_HITS = 8
export const MAX_FILE_HITS = 8
export const MAX_SHARE_HITS = 6

const TURKISH_FOLDS: Record<string, string> = { ı: 'i', ğ: 'g', ü: 'u', ş: 's', ö: 'o', ç: 'c' }

/** Lower-cased the Turkish way, Turkish letters folded to ASCII, accents dropped. */
export function normalizeSearchText(text: string): string {
  return text
    .toLocaleLowerCase('tr-TR')
    .replace(/[ığüşöç]/g, (letter) => TURKISH_FOLDS[letter])
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
}

/** Page hits for `query` among the visible navigation, best first, at most 8. */
export function pageHits(query: string, navigation: readonly NavGroup[]): SearchHit[] {
  const wanted = normalizeSearchText(query.trim())
  if (!wanted) return []
  const scored: { hit: SearchHit; score: number; order: number }[] = []
  for (const group of navigation) {
    const groupLabel = normalizeSearchText(group.label)
    for (const item of group.children) {
      const label = normalizeSearchText(item.label)
      let score = 0
      if (label.startsWith(wanted)) score = 3
      else if (label.includes(wanted)) score = 2
      else if (groupLabel.includes(wanted) || item.path.toLowerCase().includes(wanted)) score = 1
      if (score === 0) continue
      const hit: SearchHit = { kind: 'page', label: item.label, parentLabel: group.label, icon: item.icon, path: item.path }
      scored.push({ hit, score, order: scored.length })
    }
  }
  return scored
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .slice(0, MAX_PAGE_HITS)
    .map(({ hit }) => hit)
}

/** The icon of a file by its content type. */
export function fileIcon(contentType: string | null | undefined): string {
  const type = (contentType ?? '').toLowerCase()
  if (type.startsWith('image/')) return 'pi pi-image'
  if (type.startsWith('video/')) return 'pi pi-video'
  if (type.startsWith('audio/')) return 'pi pi-volume-up'
  return 'pi pi-file'
}

export function fileHits(results: readonly StorageSearchResult[]): SearchHit[] {
  return results.slice(0, MAX_FILE_HITS).map((result) => {
    const parentLabel = result.folderPath || result.parentFolderName || 'Dosyalarım'
    if (result.type === 'folder') {
      return { kind: 'file', label: result.name, parentLabel, icon: 'pi pi-folder', path: `/storage/files?folder=${result.id}` }
    }
    const folder = result.parentFolderId ?? ''
    const file = encodeURIComponent(String(result.fileId ?? result.id))
    return {
      kind: 'file',
      label: result.name,
      parentLabel,
      icon: fileIcon(result.contentType),
      path: `/storage/files?folder=${folder}&file=${file}`,
    }
  })
}

export function shareHits(query: string, shares: readonly IncomingShare[]): SearchHit[] {
  const wanted = normalizeSearchText(query.trim())
  return shares
    .filter((share) => normalizeSearchText(share.itemName ?? '').includes(wanted))
    .slice(0, MAX_SHARE_HITS)
    .map((share) => ({
      kind: 'share',
      label: share.itemName,
      parentLabel: `${share.ownerUsername} paylaştı`,
      icon: share.itemType === 'folder' ? 'pi pi-folder' : fileIcon(share.contentType),
      path: `/storage/shared?share=${share.id}`,
    }))
}
