import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { MAX_SCROLL_PX, OVERSCAN_COLUMNS, OVERSCAN_ROWS, columnWindow, gridWindow, scrollToShow } from './gridWindow'

const copied = vi.hoisted(() => ({ text: vi.fn(async (_text: string) => true) }))
vi.mock('@/shared/text/copyText', () => ({ copyText: copied.text }))
const VirtualGrid = (await import('./VirtualGrid.vue')).default

describe('gridWindow', () => {
  it.each([
    // rows, scrollTop, viewport → first drawn, one past the last, top of the first drawn
    ['the top of a short list', 10, 0, 260, 0, 10, 0],
    ['the top of a long list', 1_000_000, 0, 260, 0, 11 + OVERSCAN_ROWS, 0],
    ['the middle of a list within the cap', 100_000, 26_000, 260, 1000 - OVERSCAN_ROWS, 1011 + OVERSCAN_ROWS, (1000 - OVERSCAN_ROWS) * 26],
  ])('%s', (_name, rows, top, viewport, start, end, offset) => {
    expect(gridWindow(rows, 26, top, viewport)).toMatchObject({ start, end, offset })
  })

  it('maps a list taller than the cap onto the capped area, its last row on screen at the bottom', () => {
    const rows = 5_000_000
    const bottom = gridWindow(rows, 26, MAX_SCROLL_PX - 260, 260)
    expect(bottom.height).toBe(MAX_SCROLL_PX)
    expect(bottom.end).toBe(rows)
    // The last row ends at the bottom edge of the screen.
    expect(bottom.offset + (rows - bottom.start) * 26).toBeCloseTo(MAX_SCROLL_PX, 3)
    const middle = gridWindow(rows, 26, (MAX_SCROLL_PX - 260) / 2, 260)
    expect(middle.start + OVERSCAN_ROWS).toBe(Math.floor((rows - 10) / 2))
    // The drawn rows cover the screen.
    const top = (MAX_SCROLL_PX - 260) / 2
    expect(middle.offset).toBeLessThanOrEqual(top)
    expect(middle.offset + (middle.end - middle.start) * 26).toBeGreaterThanOrEqual(top + 260)
  })

  // Whether row `index` lies wholly on a screen of 260 px scrolled to `top`.
  const onScreen = (rows: number, index: number, top: number) => {
    const shown = gridWindow(rows, 26, top, 260)
    const rowTop = shown.offset + (index - shown.start) * 26
    return rowTop >= top - 1e-6 && rowTop + 26 <= top + 260 + 1e-6
  }

  it.each([
    // rows, row to show, scroll position before
    [100_000, 7, 130],
    [100_000, 20, 130],
    [100_000, 2, 130],
    [5_000_000, 2_500_000, 0],
    [5_000_000, 4_999_999, 0],
    [5_000_000, 0, MAX_SCROLL_PX - 260],
  ])('scrollToShow brings row %#: of %i rows, row %i on screen', (rows, index, before) => {
    const after = scrollToShow(index, rows, 26, before, 260)
    expect(onScreen(rows, index, after)).toBe(true)
    if (onScreen(rows, index, before)) expect(after).toBe(before)
  })
})

describe('columnWindow', () => {
  // Ten columns of 100 px, then one of 400.
  const edges = [...Array.from({ length: 11 }, (_, i) => i * 100), 1400]
  it.each([
    // scrollLeft, viewport → first drawn, one past the last, width left of them, right of them
    ['the left edge', 0, 250, 0, 3 + OVERSCAN_COLUMNS, 0, 1400 - (3 + OVERSCAN_COLUMNS) * 100],
    ['the middle', 450, 200, 4 - OVERSCAN_COLUMNS, 7 + OVERSCAN_COLUMNS, (4 - OVERSCAN_COLUMNS) * 100, 1400 - 900],
    ['a screen that ends on an edge', 300, 200, 3 - OVERSCAN_COLUMNS, 5 + OVERSCAN_COLUMNS, 100, 1400 - 700],
    ['the right edge, in the wide last column', 1150, 250, 10 - OVERSCAN_COLUMNS, 11, 800, 0],
    ['a screen wider than all columns', 0, 5000, 0, 11, 0, 0],
  ])('%s', (_name, left, viewport, start, end, before, after) => {
    expect(columnWindow(edges, left, viewport)).toEqual({ start, end, before, after })
  })

  it('draws nothing for no columns', () => {
    expect(columnWindow([0], 0, 800)).toEqual({ start: 0, end: 0, before: 0, after: 0 })
  })
})

// happy-dom lays nothing out: every grid is 800 × 286 px, its header 26 px high.
const descriptors: [string, PropertyDescriptor | undefined][] = []
beforeAll(() => {
  for (const [name, value] of [['clientHeight', 286], ['offsetHeight', 26], ['clientWidth', 800]] as const) {
    descriptors.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)])
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
  }
})
afterAll(() => {
  for (const [name, descriptor] of descriptors) if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor)
})

type Cells = Record<string, unknown>

/** A source that makes each row when asked, and counts how many it made. */
function onDemand(length: number, make: (index: number) => Cells) {
  const source = {
    made: 0,
    length,
    at(index: number) {
      if (index < 0 || index >= length) return undefined
      source.made++
      return make(index)
    },
    *[Symbol.iterator]() {
      for (let index = 0; index < length; index++) yield make(index)
    },
  }
  return source
}

const person = (i: number): Cells => ({ id: i + 1, ad: i % 7 ? `kişi ${i + 1}` : null })

describe.each([
  ['an array', () => Array.from({ length: 200_000 }, (_, i) => person(i))],
  ['a source that makes rows when asked', () => onDemand(200_000, person)],
])('VirtualGrid over %s', (_source, makeRows) => {
  const rows = makeRows()
  const columns = [
    { key: 'id', label: 'id' },
    { key: 'ad', label: 'ad' },
  ]
  const text = (row: unknown, key: string) => String((row as Cells)[key] ?? 'NULL')

  const mountGrid = () => mount(VirtualGrid, { props: { columns, rows, text, label: 'Sonuç' }, attachTo: document.body })
  const shownIds = (wrapper: ReturnType<typeof mountGrid>) =>
    wrapper.findAll('[data-test=grid-row]').map((row) => Number(row.find('[role=gridcell]').text()))

  it('draws the rows on screen and a few around them, at any scroll position, and tells the row count', async () => {
    const wrapper = mountGrid()
    await wrapper.vm.$nextTick()
    expect(wrapper.get('[role=grid]').attributes('aria-rowcount')).toBe('200001')
    expect(shownIds(wrapper)).toEqual(Array.from({ length: 11 + OVERSCAN_ROWS }, (_, i) => i + 1))
    const scroller = wrapper.get('[role=grid]').element as HTMLElement
    scroller.scrollTop = 26 * 150_000
    await wrapper.get('[role=grid]').trigger('scroll')
    const ids = shownIds(wrapper)
    expect(ids.length).toBeLessThan(40)
    expect(ids).toContain(150_001)
    expect(wrapper.findAll('[data-test=grid-row]')[ids.indexOf(150_001)].attributes('aria-rowindex')).toBe('150002')
    wrapper.unmount()
  })

  it('selects with clicks, Shift and the arrows, and copies the selected rows as tab-separated lines', async () => {
    const wrapper = mountGrid()
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    await wrapper.findAll('[data-test=grid-row]')[6].trigger('click')
    await wrapper.findAll('[data-test=grid-row]')[8].trigger('click', { shiftKey: true })
    await grid.trigger('keydown', { key: 'ArrowDown', shiftKey: true })
    expect(wrapper.findAll('[aria-selected=true]').map((row) => row.attributes('aria-rowindex'))).toEqual(['8', '9', '10', '11'])
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).toHaveBeenLastCalledWith('7\tkişi 7\n8\tNULL\n9\tkişi 9\n10\tkişi 10')

    // The selection follows the keys off screen: the grid scrolls to the row.
    await grid.trigger('keydown', { key: 'End', ctrlKey: true })
    expect(shownIds(wrapper)).toContain(200_000)
    await grid.trigger('keydown', { key: 'a', ctrlKey: true })
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    const all = copied.text.mock.lastCall![0]
    expect(all.split('\n')).toHaveLength(200_000)
    expect(all.split('\n')[7]).toBe('8\tNULL')
    wrapper.unmount()
  })
})

describe('VirtualGrid', () => {
  it('asks a source for the rows on screen and a sample for the column widths, not for every row', async () => {
    const rows = onDemand(1_000_000, person)
    const wrapper = mount(VirtualGrid, {
      props: { columns: [{ key: 'id', label: 'id' }], rows, text: (row: unknown, key: string) => String((row as Cells)[key]), label: 'Sonuç' },
      attachTo: document.body,
    })
    await wrapper.vm.$nextTick()
    expect(wrapper.findAll('[data-test=grid-row]')).toHaveLength(11 + OVERSCAN_ROWS)
    expect(rows.made).toBeLessThan(1100)
    wrapper.unmount()
  })

  describe('with a thousand columns', () => {
    const columns = Array.from({ length: 1000 }, (_, i) => ({ key: `c${i}`, label: `sütun ${i}` }))
    const rows = onDemand(50, (r) => Object.fromEntries(columns.map((column, i) => [column.key, `${r}:${i}`])))
    const text = (row: unknown, key: string) => String((row as Cells)[key])
    const mountWide = (actionsWidth = 0) =>
      mount(VirtualGrid, { props: { columns, rows, text, label: 'Geniş', actionsWidth }, attachTo: document.body })
    const indexes = (line: { findAll(selector: string): { attributes(name: string): string | undefined }[] }, role: string) =>
      line.findAll(`[role=${role}]`).map((cell) => Number(cell.attributes('aria-colindex')))

    it('draws only the columns on screen, the header over its cells, wherever it is scrolled', async () => {
      const wrapper = mountWide(64)
      await wrapper.vm.$nextTick()
      const grid = wrapper.get('[role=grid]')
      const header = wrapper.get('[role=row][aria-rowindex="1"]')
      const scroller = grid.element as HTMLElement
      const body = wrapper.get('.vgrid__body').element as HTMLElement
      const fullWidth = parseFloat(body.style.width)
      // Every column's label is at most 9 characters: each is at least 56 px wide.
      expect(fullWidth).toBeGreaterThan(1000 * 56)
      for (const left of [0, fullWidth / 2, fullWidth - 800]) {
        scroller.scrollLeft = left
        await grid.trigger('scroll')
        const heads = indexes(header, 'columnheader')
        expect(heads.length).toBeLessThan(100)
        // The actions column is always drawn, last.
        expect(heads.at(-1)).toBe(1001)
        for (const row of wrapper.findAll('[data-test=grid-row]')) {
          expect(indexes(row, 'gridcell')).toEqual(heads)
          expect((row.element as HTMLElement).style.paddingLeft).toBe((header.element as HTMLElement).style.paddingLeft)
          expect((row.element as HTMLElement).style.gridTemplateColumns).toBe((header.element as HTMLElement).style.gridTemplateColumns)
        }
      }
      // Scrolled to the end: the last column is drawn, and the tracks fill the whole width.
      expect(indexes(header, 'columnheader')).toContain(1000)
      const style = (header.element as HTMLElement).style
      const tracks = style.gridTemplateColumns.split(' ').reduce((sum, track) => sum + parseFloat(track), 0)
      expect(parseFloat(style.paddingLeft) + tracks).toBeCloseTo(fullWidth)
      wrapper.unmount()
    })

    it('reads a bounded sample of a long result for the widths', async () => {
      const long = onDemand(100_000, (r) => Object.fromEntries(columns.map((column, i) => [column.key, `${r}:${i}`])))
      const wrapper = mount(VirtualGrid, { props: { columns, rows: long, text, label: 'Geniş' }, attachTo: document.body })
      await wrapper.vm.$nextTick()
      // 50 rows for the widths, and the rows drawn (made again as the grid measures its height).
      expect(long.made).toBeLessThan(100)
      wrapper.unmount()
    })

    it('copies every column of the selected rows', async () => {
      const wrapper = mountWide()
      await wrapper.vm.$nextTick()
      const grid = wrapper.get('[role=grid]')
      await wrapper.findAll('[data-test=grid-row]')[2].trigger('click')
      await grid.trigger('keydown', { key: 'c', ctrlKey: true })
      const cells = copied.text.mock.lastCall![0].split('\t')
      expect(cells).toHaveLength(1000)
      expect(cells.at(-1)).toBe('2:999')
      wrapper.unmount()
    })
  })
})
