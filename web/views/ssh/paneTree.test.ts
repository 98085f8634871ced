import { describe, expect, it } from 'vitest'
import {
  closePane,
  dropSpec,
  dropZone,
  layoutPanes,
  leafNode,
  movePane,
  newStage,
  openSpec,
  paneIds,
  removePane,
  splitPane,
  swapPanes,
  type PaneNode,
} from './paneTree'

// a | (b over c)
const tree: PaneNode = {
  kind: 'split',
  dir: 'row',
  ratio: 0.25,
  a: leafNode('a'),
  b: { kind: 'split', dir: 'col', ratio: 0.5, a: leafNode('b'), b: leafNode('c') },
}

describe('split tree', () => {
  it('splits a leaf before or after it and leaves the input untouched', () => {
    const copy = structuredClone(tree)
    expect(paneIds(splitPane(tree, 'b', 'row', 'n', true))).toEqual(['a', 'n', 'b', 'c'])
    expect(paneIds(splitPane(tree, 'b', 'row', 'n', false))).toEqual(['a', 'b', 'n', 'c'])
    expect(splitPane(leafNode('a'), 'a', 'col', 'n', false)).toEqual({ kind: 'split', dir: 'col', ratio: 0.5, a: leafNode('a'), b: leafNode('n') })
    expect(tree).toEqual(copy)
  })

  it.each([
    ['a', ['b', 'c']],
    ['b', ['a', 'c']],
    ['x', ['a', 'b', 'c']],
  ])('removing %s collapses splits left with one child', (id, ids) => {
    const rest = removePane(tree, id)!
    expect(paneIds(rest)).toEqual(ids)
    if (id === 'b') expect(rest).toEqual({ ...tree, b: leafNode('c') })
  })

  it('removing the only leaf gives no tree; swapping exchanges places', () => {
    expect(removePane(leafNode('a'), 'a')).toBeNull()
    expect(paneIds(swapPanes(tree, 'a', 'c'))).toEqual(['c', 'b', 'a'])
  })

  it('lays panes and dividers out in percent of the stage', () => {
    const { panes, dividers } = layoutPanes(tree)
    expect(panes).toEqual([
      { paneId: 'a', rect: { x: 0, y: 0, w: 25, h: 100 } },
      { paneId: 'b', rect: { x: 25, y: 0, w: 75, h: 50 } },
      { paneId: 'c', rect: { x: 25, y: 50, w: 75, h: 50 } },
    ])
    expect(dividers.map(({ dir, rect, pos }) => ({ dir, rect, pos }))).toEqual([
      { dir: 'row', rect: { x: 0, y: 0, w: 100, h: 100 }, pos: 25 },
      { dir: 'col', rect: { x: 25, y: 0, w: 75, h: 100 }, pos: 50 },
    ])
    expect(dividers[1].node).toBe(tree.kind === 'split' && tree.b)
  })
})

describe('drop zones', () => {
  it.each([
    [0.24, 0.5, 'left'],
    [0.25, 0.5, 'center'],
    [0.75, 0.5, 'center'],
    [0.76, 0.1, 'right'],
    [0.5, 0.24, 'top'],
    [0.5, 0.76, 'bottom'],
    [0.1, 0.1, 'left'],
  ])('x %s y %s → %s', (fx, fy, zone) => expect(dropZone(fx, fy)).toBe(zone))
})

describe('stage', () => {
  it('openSpec fills an empty active pane, else splits it "row" and activates the new pane', () => {
    let stage = openSpec(newStage<string>('p1'), 'one', 'p2')
    expect(stage).toEqual({ tree: leafNode('p1'), specs: { p1: 'one' }, active: 'p1' })
    stage = openSpec(stage, 'two', 'p2')
    expect(stage.tree).toEqual({ kind: 'split', dir: 'row', ratio: 0.5, a: leafNode('p1'), b: leafNode('p2') })
    expect(stage.specs.p2).toBe('two')
    expect(stage.active).toBe('p2')
  })

  it('drops a spec beside the target or into it', () => {
    const stage = openSpec(newStage<string>('p1'), 'one', 'x')
    expect(paneIds(dropSpec(stage, 'p1', 's', 'top', 'n').tree)).toEqual(['n', 'p1'])
    expect(dropSpec(stage, 'p1', 's', 'bottom', 'n')).toMatchObject({ active: 'n', tree: { dir: 'col' } })
    expect(paneIds(dropSpec(stage, 'p1', 's', 'center', 'n').tree)).toEqual(['p1', 'n'])
  })

  it('moves a pane: onto itself nothing, centre swaps, a side re-inserts it', () => {
    const stage = { tree, specs: { a: 'A', b: 'B', c: 'C' }, active: 'a' }
    expect(movePane(stage, 'a', 'a', 'left')).toBe(stage)
    expect(movePane(stage, 'a', 'c', 'center')).toMatchObject({ active: 'a' })
    expect(paneIds(movePane(stage, 'a', 'c', 'center').tree)).toEqual(['c', 'b', 'a'])
    const moved = movePane(stage, 'a', 'c', 'left')
    expect(paneIds(moved.tree)).toEqual(['b', 'a', 'c'])
    expect(moved.active).toBe('a')
  })

  it('closing the last pane leaves one empty active pane; closing the active one activates the first', () => {
    const one = openSpec(newStage<string>('p1'), 'one', 'x')
    expect(closePane(one, 'p1', 'p9')).toEqual({ tree: leafNode('p9'), specs: { p9: null }, active: 'p9' })
    const stage = { tree, specs: { a: 'A', b: 'B', c: 'C' }, active: 'c' }
    const closed = closePane(stage, 'c', 'n')
    expect(closed.active).toBe('a')
    expect(closed.specs).toEqual({ a: 'A', b: 'B' })
  })
})
