// The rows a device's file tree shows, as one flat list: the nodes of the top level in order, and
// below each open folder the rows of its own level, one step further in. A level still loading,
// empty or failed shows as one row of its own.
import type { SyncNode } from './syncModel'

/** What the tree holds of one folder's children (the top level's key is its parent id, or null). */
export type TreeLevel =
  | { state: 'loading' }
  | { state: 'loaded'; nodes: readonly SyncNode[] }
  | { state: 'failed'; message: string }

export type TreeRow =
  | { kind: 'node'; key: string; depth: number; node: SyncNode }
  | { kind: 'loading'; key: string; depth: number }
  | { kind: 'empty'; key: string; depth: number }
  | { kind: 'failed'; key: string; depth: number; message: string }

export type LevelKey = string | null

export function treeRows(
  levels: ReadonlyMap<LevelKey, TreeLevel>,
  isOpen: (folderId: string) => boolean,
  top: LevelKey,
  topDepth: number,
): TreeRow[] {
  const rows: TreeRow[] = []
  // Each level is drawn once: a folder the service lists inside itself does not loop.
  const drawn = new Set<LevelKey>()
  const addLevel = (key: LevelKey, depth: number) => {
    drawn.add(key)
    // An open folder whose level is not there yet is on its way.
    const level = levels.get(key) ?? { state: 'loading' }
    const at = `${key ?? ''}`
    if (level.state === 'loading') rows.push({ kind: 'loading', key: `loading:${at}`, depth })
    else if (level.state === 'failed') rows.push({ kind: 'failed', key: `failed:${at}`, depth, message: level.message })
    else if (level.nodes.length === 0) rows.push({ kind: 'empty', key: `empty:${at}`, depth })
    else {
      for (const node of level.nodes) {
        rows.push({ kind: 'node', key: `node:${node.id}`, depth, node })
        if (node.type === 'folder' && isOpen(node.id) && !drawn.has(node.id)) addLevel(node.id, depth + 1)
      }
    }
  }
  addLevel(top, topDepth)
  return rows
}
