// The stage's split tree: leaves are panes, a split divides its rectangle between `a` and `b`.
// Every operation returns a new tree and leaves its input untouched.

export type SplitDir = 'row' | 'col'
export type DropZone = 'left' | 'right' | 'top' | 'bottom' | 'center'

export interface LeafNode {
  kind: 'leaf'
  paneId: string
}
export interface SplitNode {
  kind: 'split'
  dir: SplitDir
  ratio: number
  a: PaneNode
  b: PaneNode
}
export type PaneNode = LeafNode | SplitNode

export interface Rect {
  x: number
  y: number
  w: number
  h: number
}
export interface PlacedPane {
  paneId: string
  rect: Rect
}
export interface Divider {
  node: SplitNode
  dir: SplitDir
  rect: Rect
  /** Percent of the stage: x for "row" splits, y for "col" splits. */
  pos: number
}

export const leafNode = (paneId: string): LeafNode => ({ kind: 'leaf', paneId })

export function splitPane(tree: PaneNode, paneId: string, dir: SplitDir, newId: string, before: boolean): PaneNode {
  if (tree.kind === 'leaf') {
    if (tree.paneId !== paneId) return tree
    const fresh = leafNode(newId)
    return { kind: 'split', dir, ratio: 0.5, a: before ? fresh : tree, b: before ? tree : fresh }
  }
  return { ...tree, a: splitPane(tree.a, paneId, dir, newId, before), b: splitPane(tree.b, paneId, dir, newId, before) }
}

export function removePane(tree: PaneNode, paneId: string): PaneNode | null {
  if (tree.kind === 'leaf') return tree.paneId === paneId ? null : tree
  const a = removePane(tree.a, paneId)
  const b = removePane(tree.b, paneId)
  if (!a) return b
  if (!b) return a
  return { ...tree, a, b }
}

export function paneIds(tree: PaneNode | null): string[] {
  if (!tree) return []
  return tree.kind === 'leaf' ? [tree.paneId] : [...paneIds(tree.a), ...paneIds(tree.b)]
}

export function swapPanes(tree: PaneNode, first: string, second: string): PaneNode {
  if (tree.kind === 'leaf') {
    if (tree.paneId === first) return leafNode(second)
    if (tree.paneId === second) return leafNode(first)
    return tree
  }
  return { ...tree, a: swapPanes(tree.a, first, second), b: swapPanes(tree.b, first, second) }
}

export function layoutPanes(tree: PaneNode): { panes: PlacedPane[]; dividers: Divider[] } {
  const panes: PlacedPane[] = []
  const dividers: Divider[] = []
  const walk = (node: PaneNode, rect: Rect) => {
    if (node.kind === 'leaf') {
      panes.push({ paneId: node.paneId, rect })
      return
    }
    if (node.dir === 'row') {
      const wa = rect.w * node.ratio
      dividers.push({ node, dir: 'row', rect, pos: rect.x + wa })
      walk(node.a, { x: rect.x, y: rect.y, w: wa, h: rect.h })
      walk(node.b, { x: rect.x + wa, y: rect.y, w: rect.w - wa, h: rect.h })
    } else {
      const ha = rect.h * node.ratio
      dividers.push({ node, dir: 'col', rect, pos: rect.y + ha })
      walk(node.a, { x: rect.x, y: rect.y, w: rect.w, h: ha })
      walk(node.b, { x: rect.x, y: rect.y + ha, w: rect.w, h: rect.h - ha })
    }
  }
  walk(tree, { x: 0, y: 0, w: 100, h: 100 })
  return { panes, dividers }
}

/** The drop zone for a pointer at fractions `fx`, `fy` (0…1) of the pane. */
export function dropZone(fx: number, fy: number): DropZone {
  if (fx < 0.25) return 'left'
  if (fx > 0.75) return 'right'
  if (fy < 0.25) return 'top'
  if (fy > 0.75) return 'bottom'
  return 'center'
}

export const clampRatio = (ratio: number) => Math.min(0.9, Math.max(0.1, ratio))

/** Direction and side of the split that a drop on `zone` makes ("center" makes none). */
export function zoneSplit(zone: DropZone): { dir: SplitDir; before: boolean } | null {
  switch (zone) {
    case 'left':
      return { dir: 'row', before: true }
    case 'right':
      return { dir: 'row', before: false }
    case 'top':
      return { dir: 'col', before: true }
    case 'bottom':
      return { dir: 'col', before: false }
    default:
      return null
  }
}

// The stage's state: the tree, each pane's spec (null: empty) and the active pane.
export interface Stage<S> {
  tree: PaneNode
  specs: Record<string, S | null>
  active: string
}

export function newStage<S>(id: string): Stage<S> {
  return { tree: leafNode(id), specs: { [id]: null }, active: id }
}

/** Puts `spec` into `target`: an empty pane takes it, an occupied one is split "row" and the new pane takes it. */
export function fillPane<S>(stage: Stage<S>, target: string, spec: S, newId: string): Stage<S> {
  if (stage.specs[target] == null) return { ...stage, specs: { ...stage.specs, [target]: spec } }
  return {
    tree: splitPane(stage.tree, target, 'row', newId, false),
    specs: { ...stage.specs, [newId]: spec },
    active: newId,
  }
}

export const openSpec = <S>(stage: Stage<S>, spec: S, newId: string) => fillPane(stage, stage.active, spec, newId)

/** A new pane beside `target` (spec or empty), which becomes active. */
export function splitWith<S>(stage: Stage<S>, target: string, dir: SplitDir, before: boolean, newId: string, spec: S | null): Stage<S> {
  return { tree: splitPane(stage.tree, target, dir, newId, before), specs: { ...stage.specs, [newId]: spec }, active: newId }
}

export function dropSpec<S>(stage: Stage<S>, target: string, spec: S, zone: DropZone, newId: string): Stage<S> {
  const side = zoneSplit(zone)
  return side ? splitWith(stage, target, side.dir, side.before, newId, spec) : fillPane(stage, target, spec, newId)
}

export function movePane<S>(stage: Stage<S>, moved: string, target: string, zone: DropZone): Stage<S> {
  if (moved === target) return stage
  const side = zoneSplit(zone)
  if (!side) return { ...stage, tree: swapPanes(stage.tree, moved, target), active: moved }
  const rest = removePane(stage.tree, moved)
  if (!rest) return stage
  return { ...stage, tree: splitPane(rest, target, side.dir, moved, side.before), active: moved }
}

export function closePane<S>(stage: Stage<S>, paneId: string, newId: string): Stage<S> {
  const rest = removePane(stage.tree, paneId)
  const specs = { ...stage.specs }
  delete specs[paneId]
  if (!rest) return newStage<S>(newId)
  const active = stage.active === paneId ? paneIds(rest)[0] : stage.active
  return { tree: rest, specs, active }
}
