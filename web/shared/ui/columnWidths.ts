// How wide a grid draws its columns. Each column wants the width of its longest text (its
// header, or the longest cell of an even sample of the rows), measured in the grid's own font
// where the page can measure; a column never draws narrower than MIN_COLUMN_PX, nor wider than
// MAX_COLUMN_PX unless the grid has room to spare. Room left at the right is given to the
// columns, first to those cut short, so no text is cut while the grid shows empty space.

import type { RowSource } from './rowSource'

export const MIN_COLUMN_PX = 56
export const MAX_COLUMN_PX = 360
/** Width of one character where text cannot be measured; wide enough for most fonts at 12 px. */
export const CHAR_PX = 7.2
/** A cell's padding and border on both sides. */
export const CELL_PADDING_PX = 18
const SAMPLE_ROWS = 1000
/** Cells read for the widths at most: a result of 1,600 columns samples 31 rows, not 1,000. */
const SAMPLE_CELLS = 50_000

/** Width of `text` drawn in one line, in pixels. */
export type MeasureText = (text: string) => number

/** Counts characters: where the page cannot measure (no canvas), each counts CHAR_PX. */
export const estimateText: MeasureText = (text) => text.length * CHAR_PX

/** Measures in `font` (a CSS font shorthand) with a canvas; the estimate where none draws text. */
export function canvasMeasure(font: string): MeasureText {
  const context = document.createElement('canvas').getContext?.('2d')
  if (!context) return estimateText
  context.font = font
  return (text) => context.measureText(text).width
}

export interface WidthColumn {
  key: string
  label: string
  note?: string
}

/**
 * The longest text of each column (by characters) in an even sample of the rows: each sampled
 * row is read once, for all columns.
 */
export function longestTexts<R>(columns: readonly WidthColumn[], rows: RowSource<R>, text: (row: R, key: string) => string): string[] {
  const longest = columns.map(() => '')
  const sampleRows = Math.max(1, Math.min(SAMPLE_ROWS, Math.floor(SAMPLE_CELLS / Math.max(1, columns.length))))
  const step = Math.max(1, Math.ceil(rows.length / sampleRows))
  for (let index = 0; index < rows.length; index += step) {
    const row = rows.at(index) as R
    columns.forEach((column, at) => {
      const cell = text(row, column.key)
      if (cell.length > longest[at].length) longest[at] = cell
    })
  }
  return longest
}

/**
 * The width each column wants, uncapped: its header (label, and its note with a gap) or its
 * longest text, whichever is wider.
 */
export function wantedWidths(
  columns: readonly WidthColumn[],
  longest: readonly string[],
  measure: MeasureText,
  measureHeader: MeasureText = measure,
): number[] {
  return columns.map((column, at) => {
    const header = measureHeader(column.label) + (column.note ? measure(column.note) + 4 * CHAR_PX : 0)
    return Math.ceil(Math.max(header, measure(longest[at]))) + CELL_PADDING_PX
  })
}

/**
 * The widths drawn in a grid whose columns have `available` pixels: each wanted width within
 * MIN_COLUMN_PX … MAX_COLUMN_PX; then what is left of `available` goes to the columns cut at
 * MAX_COLUMN_PX, evenly, each up to what it wants; and what is left after that to every column
 * evenly, so the columns fill the grid. Whole pixels, never wider in all than `available` allows.
 */
export function fitWidths(wanted: readonly number[], available: number): number[] {
  const widths = wanted.map((want) => Math.min(MAX_COLUMN_PX, Math.max(MIN_COLUMN_PX, want)))
  let spare = Math.floor(available) - widths.reduce((sum, width) => sum + width, 0)
  if (spare <= 0 || widths.length === 0) return widths
  // Cut columns first: each round gives every column still short an even share.
  let short = widths.map((_, at) => at).filter((at) => wanted[at] > widths[at])
  while (spare > 0 && short.length) {
    const share = Math.max(1, Math.floor(spare / short.length))
    for (const at of short) {
      const add = Math.min(share, wanted[at] - widths[at], spare)
      widths[at] += add
      spare -= add
    }
    short = short.filter((at) => wanted[at] > widths[at])
  }
  const share = Math.floor(spare / widths.length)
  let odd = spare - share * widths.length
  return widths.map((width) => width + share + (odd-- > 0 ? 1 : 0))
}
