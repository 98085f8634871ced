// The rows a folder tree shows: every root, and under each open folder its children, each row
// with its depth. Built from the flat folder list in one pass, so a tree of thousands of folders
// costs what its shown rows cost.
import type { StorageFolder } from '@/services/storageApi'

export interface FolderTreeRow {
  folder: StorageFolder
  depth: number
  expandable: boolean
}

export function folderTreeRows(folders: readonly StorageFolder[], open: ReadonlySet<number>): FolderTreeRow[] {
  const children = new Map<number | null, StorageFolder[]>()
  for (const folder of folders) {
    const siblings = children.get(folder.parentId)
    if (siblings) siblings.push(folder)
    else children.set(folder.parentId, [folder])
  }
  const rows: FolderTreeRow[] = []
  // Depth first, in the order the service listed the folders; a folder whose chain of parents
  // never reaches a root is never reached.
  const pending: { folder: StorageFolder; depth: number }[] = (children.get(null) ?? []).map((folder) => ({ folder, depth: 0 })).reverse()
  for (let next = pending.pop(); next; next = pending.pop()) {
    const below = children.get(next.folder.id) ?? []
    rows.push({ folder: next.folder, depth: next.depth, expandable: below.length > 0 })
    if (!open.has(next.folder.id)) continue
    for (let at = below.length - 1; at >= 0; at--) pending.push({ folder: below[at], depth: next.depth + 1 })
  }
  return rows
}
