import { describe, expect, it } from 'vitest'
import { menuHeight, placeContextMenu } from './contextMenuPlacement'
import { setViewport } from '@/shared/testing/viewport'

describe('placeContextMenu', () => {
  it.each([
    // x, y, items, window, expected
    [1000, 600, 4, { width: 1000, height: 600 }, { left: 802, top: 444 }],
    [100, 120, 3, { width: 1000, height: 600 }, { left: 100, top: 120 }],
    [2, -5, 1, { width: 1000, height: 600 }, { left: 8, top: 8 }],
    [500, 790, 2, { width: 1280, height: 800 }, { left: 500, top: 712 }],
  ])('a pointer at (%i, %i) with %i items', (x, y, items, viewport, expected) => {
    expect(placeContextMenu(x, y, items, viewport)).toEqual(expected)
  })

  it('assumes a window of the current size', () => {
    setViewport(1000, 600)
    expect(placeContextMenu(1000, 600, 4)).toEqual({ left: 802, top: 444 })
  })

  it('is 34 px per item plus 12 px high', () => {
    expect(menuHeight(4)).toBe(148)
  })
})
