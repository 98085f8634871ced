// Where the file rows of the tree stand on this computer. A folder's listing says nothing about
// local copies, so each file is looked for on its own; that is done only for the rows drawn, a few
// at a time and from the top of the screen down, and each answer is kept until the file's folder
// is read again. A row that leaves the screen before its turn is not looked for.
import { shallowReactive } from 'vue'
import type { NodeState, SyncNode } from './syncModel'
import type { LevelKey } from './syncTreeRows'

/** Files looked for at once. */
export const LOCAL_CHECKS_AT_ONCE = 8

/** `check` answers a file's state ('synced' or 'cloud') and never fails. */
export function localChecks(check: (node: SyncNode) => Promise<NodeState>, width = LOCAL_CHECKS_AT_ONCE) {
  // Each checked file's answer, with the folder it came from.
  const known = shallowReactive(new Map<string, { level: LevelKey; state: NodeState }>())
  // How many times each folder was read again: an answer asked before the last read is stale.
  const reads = new Map<LevelKey, number>()
  const underWay = new Set<string>()
  let drawn: readonly SyncNode[] = []

  const readsOf = (level: LevelKey) => reads.get(level) ?? 0
  const waiting = (node: SyncNode) => node.state === 'unchecked' && !known.has(node.id) && !underWay.has(node.id)

  function next() {
    for (const node of drawn) {
      if (underWay.size >= width) return
      if (waiting(node)) void run(node)
    }
  }

  async function run(node: SyncNode) {
    underWay.add(node.id)
    const read = readsOf(node.parentId)
    const state = await check(node)
    underWay.delete(node.id)
    if (readsOf(node.parentId) === read) known.set(node.id, { level: node.parentId, state })
    next()
  }

  return {
    /** What a node shows: its own state, or its file's answer, or 'unchecked' until that comes. */
    stateOf(node: SyncNode): NodeState {
      return node.state === 'unchecked' ? (known.get(node.id)?.state ?? 'unchecked') : node.state
    },
    /** The nodes drawn now, top to bottom; files waiting that are no longer among them wait no more. */
    draw(nodes: readonly SyncNode[]) {
      drawn = nodes
      next()
    },
    /** The folder `level` was read again: its files are looked for afresh. */
    forget(level: LevelKey) {
      reads.set(level, readsOf(level) + 1)
      for (const [id, answer] of known) if (answer.level === level) known.delete(id)
    },
    /** Nothing is drawn any more (the tree is gone). */
    stop() {
      drawn = []
    },
  }
}
