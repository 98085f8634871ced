// Which rows of a long list a scrolled view draws. Rows have one fixed height; the view draws the
// rows on screen and a few around them, placed where they would stand in the whole list. A list
// taller than the page engine can lay out (a few million pixels) gets a shorter scroll area whose
// positions map onto the whole list in proportion, so the first and the last row stay reachable.

/** Tallest scroll area the grid lays out; WebKit's layout stops near 33.5 million pixels. */
export const MAX_SCROLL_PX = 8_000_000

/** Rows drawn beyond each edge of the screen, so a fast scroll does not show empty space. */
export const OVERSCAN_ROWS = 8

export interface GridWindow {
  /** Index of the first row drawn. */
  start: number
  /** One past the index of the last row drawn. */
  end: number
  /** Distance in pixels from the top of the scroll area to the top of the first row drawn. */
  offset: number
  /** Height of the scroll area (all rows, or the cap). */
  height: number
}

// The list's own geometry: its scroll area and how a scroll position maps to a fractional row.
function geometry(rowCount: number, rowHeight: number, viewportHeight: number) {
  const full = rowCount * rowHeight
  const height = Math.min(full, MAX_SCROLL_PX)
  const maxTop = Math.max(height - viewportHeight, 0)
  const scaled = full > MAX_SCROLL_PX && maxTop > 0
  // Rows that the top of the screen passes over from the first position to the last.
  const span = Math.max(rowCount - viewportHeight / rowHeight, 0)
  return {
    height,
    maxTop,
    rowAt: (top: number) => (scaled ? (top / maxTop) * span : top / rowHeight),
    topOf: (row: number) => Math.min(maxTop, Math.max(0, scaled ? (row / span) * maxTop : row * rowHeight)),
  }
}

export function gridWindow(rowCount: number, rowHeight: number, scrollTop: number, viewportHeight: number): GridWindow {
  const { height, maxTop, rowAt } = geometry(rowCount, rowHeight, viewportHeight)
  const top = Math.min(Math.max(scrollTop, 0), maxTop)
  const exact = rowAt(top)
  const first = Math.floor(exact)
  const onScreen = Math.ceil(Math.max(viewportHeight, 0) / rowHeight) + 1
  const start = Math.max(0, first - OVERSCAN_ROWS)
  const end = Math.min(rowCount, first + onScreen + OVERSCAN_ROWS)
  return { start, end, offset: top - (exact - start) * rowHeight, height }
}

/** The scroll position that brings row `index` wholly on screen, or `scrollTop` when it is. */
export function scrollToShow(index: number, rowCount: number, rowHeight: number, scrollTop: number, viewportHeight: number): number {
  const { rowAt, topOf } = geometry(rowCount, rowHeight, viewportHeight)
  const first = rowAt(scrollTop)
  const rowsOnScreen = viewportHeight / rowHeight
  if (index < first) return topOf(index)
  if (index + 1 > first + rowsOnScreen) return topOf(index + 1 - rowsOnScreen)
  return scrollTop
}

/** Columns drawn beyond each edge of the screen, so a sideways scroll does not show empty space. */
export const OVERSCAN_COLUMNS = 2

export interface ColumnWindow {
  /** Index of the first column drawn. */
  start: number
  /** One past the index of the last column drawn. */
  end: number
  /** Width in pixels of the columns left of the first drawn. */
  before: number
  /** Width in pixels of the columns right of the last drawn. */
  after: number
}

/** The index of the first of `edges` greater than `x` (`edges` ascending). */
function firstAbove(edges: readonly number[], x: number): number {
  let low = 0
  let high = edges.length
  while (low < high) {
    const middle = (low + high) >>> 1
    if (edges[middle] > x) high = middle
    else low = middle + 1
  }
  return low
}

/**
 * Which columns a view scrolled sideways to `scrollLeft` draws. `edges` holds the left edge of
 * every column and, last, the right edge of the last one; columns have their own widths. Rows of
 * their own heights are windowed the same way, with their top edges and a scroll from the top.
 */
export function columnWindow(
  edges: readonly number[],
  scrollLeft: number,
  viewportWidth: number,
  overscan = OVERSCAN_COLUMNS,
): ColumnWindow {
  const count = edges.length - 1
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 }
  // The first column whose right edge lies right of the screen's left edge, and the first whose
  // left edge lies at or right of the screen's right edge.
  const first = Math.min(count, firstAbove(edges, Math.max(scrollLeft, 0)) - 1)
  const last = Math.min(count, firstAbove(edges, Math.max(scrollLeft, 0) + Math.max(viewportWidth, 0) - 1e-6))
  const start = Math.max(0, first - overscan)
  const end = Math.min(count, Math.max(last, first + 1) + overscan)
  return { start, end, before: edges[start], after: edges[count] - edges[end] }
}

/** How many columns at least `minWidth` wide, `gap` apart, fit in `width` (at least one). */
export function columnsThatFit(width: number, minWidth: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minWidth + gap)))
}

/**
 * How far the rows below a screen whose top lies at `viewTop` moved when rows were measured anew:
 * the growth of the rows wholly above it. `edges` holds the rows' edges before the measurement
 * (as for `columnWindow`), `measured` each changed row's index and new height.
 */
export function growthAbove(edges: readonly number[], measured: ReadonlyMap<number, number>, viewTop: number): number {
  let growth = 0
  for (const [index, height] of measured) {
    if (index + 1 < edges.length && edges[index + 1] <= viewTop) growth += height - (edges[index + 1] - edges[index])
  }
  return growth
}
