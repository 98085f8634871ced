// Plain rules of the shared-with-me view and the share modals: the hidden set, owners, order,
// the `share` query, context menus and the texts of uploads into a share.
import type { ContextMenuItem } from '@/shared/ui/ContextMenu.vue'
import { compareNames, sortItems } from '@/views/storage/storageRules'
import type { IncomingShare, ShareEntry, SharedFolderRow } from './friendSharesApi'

export const FLASH_MS = 2200
export const TOAST_MS = 1800

/** Ids in the list with hidden shares that the list without them lacks. */
export function hiddenSet(all: readonly IncomingShare[], visible: readonly IncomingShare[]): Set<number> {
  const shown = new Set(visible.map((share) => share.id))
  return new Set(all.filter((share) => !shown.has(share.id)).map((share) => share.id))
}

export function visibleShares(all: readonly IncomingShare[], hidden: ReadonlySet<number>, showHidden: boolean): IncomingShare[] {
  return showHidden ? [...all] : all.filter((share) => !hidden.has(share.id))
}

export interface Owner {
  ownerId: number
  ownerUsername: string
  ownerBadge?: string | null
  shares: IncomingShare[]
}

/** The shares grouped by owner, owners by name in Turkish order. */
export function ownersOf(shares: readonly IncomingShare[]): Owner[] {
  const owners = new Map<number, Owner>()
  for (const share of shares) {
    let owner = owners.get(share.ownerId)
    if (!owner) {
      owner = { ownerId: share.ownerId, ownerUsername: share.ownerUsername, ownerBadge: share.ownerBadge, shares: [] }
      owners.set(share.ownerId, owner)
    }
    owner.shares.push(share)
  }
  return [...owners.values()].sort((a, b) => compareNames(a.ownerUsername, b.ownerUsername))
}

/** Folders first, then files, each by name. */
export function sortShares(shares: readonly IncomingShare[]): IncomingShare[] {
  return [...shares].sort((a, b) => (a.itemType !== b.itemType ? (a.itemType === 'folder' ? -1 : 1) : compareNames(a.itemName, b.itemName)))
}

export function sortEntries(entries: readonly ShareEntry[]): ShareEntry[] {
  return sortItems(entries)
}

/** A share's folders grouped under their parent (null: the share's own folder), each group by name. */
export function childFolders(folders: readonly SharedFolderRow[]): Map<number | null, SharedFolderRow[]> {
  const children = new Map<number | null, SharedFolderRow[]>()
  for (const folder of folders) {
    const siblings = children.get(folder.parentId)
    if (siblings) siblings.push(folder)
    else children.set(folder.parentId, [folder])
  }
  for (const siblings of children.values()) siblings.sort((a, b) => compareNames(a.name, b.name))
  return children
}

export interface ShareCrumb {
  id: number | null
  name: string
}

export interface ShareNavigation {
  share: IncomingShare
  subId: number | null
  crumbs: ShareCrumb[]
}

/** One row of the shared tree: an owner, a folder of a folder share (the share itself at
 *  depth 1), or a file share. */
export type SharedTreeRow =
  | { kind: 'owner'; key: string; owner: Owner }
  | { kind: 'folder'; key: string; share: IncomingShare; folderId: number | null; name: string; depth: number; crumbs: ShareCrumb[]; expandable: boolean }
  | { kind: 'file'; key: string; share: IncomingShare }

/**
 * The rows the shared tree shows: every owner; under an expanded owner its folder shares, then
 * its file shares, each by name; under an open folder its sub-folders, depth first. `children`
 * gives a share's folders under a parent; `open` holds the `treeKey`s of the open folders.
 */
export function sharedTreeRows(
  owners: readonly Owner[],
  expandedOwners: ReadonlySet<number>,
  children: (shareId: number) => Map<number | null, SharedFolderRow[]>,
  open: ReadonlySet<string>,
): SharedTreeRow[] {
  const rows: SharedTreeRow[] = []
  for (const owner of owners) {
    rows.push({ kind: 'owner', key: `owner:${owner.ownerId}`, owner })
    if (!expandedOwners.has(owner.ownerId)) continue
    const shares = sortShares(owner.shares)
    for (const share of shares) {
      if (share.itemType !== 'folder') continue
      const below = children(share.id)
      const pending = [{ folderId: null as number | null, name: share.itemName, depth: 1, crumbs: [{ id: null, name: share.itemName }] as ShareCrumb[] }]
      for (let next = pending.pop(); next; next = pending.pop()) {
        const key = treeKey(share.id, next.folderId)
        const subfolders = below.get(next.folderId) ?? []
        rows.push({ kind: 'folder', key, share, ...next, expandable: subfolders.length > 0 })
        if (!open.has(key)) continue
        for (let at = subfolders.length - 1; at >= 0; at--) {
          const folder = subfolders[at]
          pending.push({ folderId: folder.id, name: folder.name, depth: next.depth + 1, crumbs: [...next.crumbs, { id: folder.id, name: folder.name }] })
        }
      }
    }
    for (const share of shares) if (share.itemType === 'file') rows.push({ kind: 'file', key: `file:${share.id}`, share })
  }
  return rows
}

/** The `share` query as a share id: a positive number, else null. */
export function shareFromQuery(value: unknown): number | null {
  const text = Array.isArray(value) ? value[0] : value
  const id = typeof text === 'string' && text.trim() !== '' ? Number(text) : NaN
  return Number.isFinite(id) && id !== 0 ? id : null
}

/** The tree key of a place: share id, a colon, the folder id ("null" at the share's top). */
export function treeKey(shareId: number, folderId: number | null): string {
  return `${shareId}:${folderId === null ? 'null' : folderId}`
}

export type Mode = 'people' | 'person' | 'browse'

export function modeOf(openShare: IncomingShare | null, ownerId: number | null): Mode {
  if (openShare) return 'browse'
  return ownerId !== null ? 'person' : 'people'
}

const OPEN: ContextMenuItem = { key: 'open', label: 'Aç', icon: 'pi pi-folder-open' }
const PREVIEW: ContextMenuItem = { key: 'preview', label: 'Önizle', icon: 'pi pi-eye' }
const DOWNLOAD: ContextMenuItem = { key: 'download', label: 'İndir', icon: 'pi pi-download' }

export const ownerMenu = (): ContextMenuItem[] => [OPEN]

export function shareMenu(share: IncomingShare, hidden: boolean): ContextMenuItem[] {
  const items: ContextMenuItem[] =
    share.itemType === 'folder' ? [OPEN] : [PREVIEW, ...(share.canDownload && share.fileId ? [DOWNLOAD] : [])]
  items.push(hidden ? { key: 'unhide', label: 'Geri Getir', icon: 'pi pi-eye' } : { key: 'hide', label: 'Gizle', icon: 'pi pi-eye-slash' })
  return items
}

export function entryMenu(entry: ShareEntry, share: IncomingShare): ContextMenuItem[] {
  const items: ContextMenuItem[] =
    entry.type === 'folder' ? [OPEN] : [PREVIEW, ...(share.canDownload && entry.fileId ? [DOWNLOAD] : [])]
  if (share.canDelete) items.push({ key: 'delete', label: 'Sil', icon: 'pi pi-trash', danger: true })
  return items
}

/** The menu of the empty background: adding, only while browsing a share that allows it. */
export function backgroundMenu(openShare: IncomingShare | null): ContextMenuItem[] {
  if (!openShare?.canAdd) return []
  return [
    { key: 'newfolder', label: 'Yeni Klasör', icon: 'pi pi-folder-plus' },
    { key: 'upload', label: 'Dosya Yükle', icon: 'pi pi-upload' },
  ]
}

/** What an upload of several files into a share ends with. */
export function uploadOutcome(failed: number): string {
  return failed === 0 ? 'Yüklendi' : `${failed} dosya yüklenemedi`
}
