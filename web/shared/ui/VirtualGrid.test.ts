import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import { MAX_COLUMN_PX, MIN_COLUMN_PX, fitWidths, longestTexts, wantedWidths } from './columnWidths'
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
const byId = (row: unknown) => (row as Cells).id as number
const byIndex = (_row: unknown, index: number) => index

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

  const mountGrid = () => mount(VirtualGrid, { props: { columns, rows, rowKey: byId, text, label: 'Sonuç' }, attachTo: document.body })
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

  it('moves the selection to the first or last row with Home and End, the view with it, and Enter opens that row', async () => {
    const wrapper = mountGrid()
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    const selected = () => wrapper.findAll('[aria-selected=true]').map((row) => Number(row.find('[role=gridcell]').text()))
    await wrapper.findAll('[data-test=grid-row]')[4].trigger('click')
    for (const [key, modifiers, onScreen, chosen] of [
      ['End', {}, 200_000, [200_000]],
      ['Home', {}, 1, [1]],
      ['End', { ctrlKey: true }, 200_000, [200_000]],
      // A range from the last row up to the first: every row drawn is in it.
      ['Home', { shiftKey: true }, 1, 'every drawn'],
    ] as const) {
      await grid.trigger('keydown', { key, ...modifiers })
      expect(shownIds(wrapper), `${key} shows row ${onScreen}`).toContain(onScreen)
      expect(selected(), `${key} selects`).toEqual(chosen === 'every drawn' ? shownIds(wrapper) : chosen)
    }
    await grid.trigger('keydown', { key: 'End' })
    await grid.trigger('keydown', { key: 'Enter' })
    expect((wrapper.emitted('open') ?? []).map(([row]) => (row as Cells).id)).toEqual([200_000])
    wrapper.unmount()
  })
})

describe('VirtualGrid', () => {
  it('asks a source for the rows on screen and a sample for the column widths, not for every row', async () => {
    const rows = onDemand(1_000_000, person)
    const wrapper = mount(VirtualGrid, {
      props: { columns: [{ key: 'id', label: 'id' }], rows, rowKey: byId, text: (row: unknown, key: string) => String((row as Cells)[key]), label: 'Sonuç' },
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
      mount(VirtualGrid, { props: { columns, rows, rowKey: byIndex, text, label: 'Geniş', actionsWidth }, attachTo: document.body })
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
      const wrapper = mount(VirtualGrid, { props: { columns, rows: long, rowKey: byIndex, text, label: 'Geniş' }, attachTo: document.body })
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

describe('VirtualGrid rows and their keys', () => {
  const columns = [
    { key: 'id', label: 'id' },
    { key: 'ad', label: 'ad' },
  ]
  const text = (row: unknown, key: string) => String((row as Cells)[key] ?? 'NULL')
  const people = (ids: number[]) => ids.map((id) => person(id - 1))
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i)

  /** A grid whose rows each have a "Sil" button that records the id of the row it was drawn for. */
  function mountWithButtons(rows: Cells[]) {
    const pressed: unknown[] = []
    const wrapper = mount(VirtualGrid, {
      props: { columns, rows, rowKey: byId, text, label: 'Kişiler', actionsWidth: 40 },
      slots: { actions: ({ row }: { row: unknown }) => h('button', { 'data-test': 'sil', onClick: () => pressed.push((row as Cells).id) }, 'Sil') },
      attachTo: document.body,
    })
    return { wrapper, pressed }
  }
  const rowOf = (element: Element | null) => Number(element?.closest('[data-test=grid-row]')?.querySelector('[role=gridcell]')?.textContent)
  async function scrollTo(wrapper: ReturnType<typeof mountWithButtons>['wrapper'], row: number) {
    const grid = wrapper.get('[role=grid]')
    ;(grid.element as HTMLElement).scrollTop = row * 26
    await grid.trigger('scroll')
  }

  it('keeps a focused button with its row as the grid scrolls, and the grid keeps the focus when the row leaves', async () => {
    const { wrapper, pressed } = mountWithButtons(people(range(1, 200)))
    await wrapper.vm.$nextTick()
    const button = wrapper.findAll('[data-test=sil]')[2].element as HTMLButtonElement
    button.focus()
    expect(rowOf(document.activeElement)).toBe(3)
    // Scrolled by ten rows: the first rows drawn are no longer the same, row 3 still is.
    await scrollTo(wrapper, 10)
    expect(wrapper.findAll('[data-test=grid-row]')[0].find('[role=gridcell]').text()).not.toBe('1')
    expect(document.activeElement).toBe(button)
    expect(rowOf(document.activeElement)).toBe(3)
    button.click()
    expect(pressed).toEqual([3])
    // Scrolled far: the row is gone with its button; Enter reaches no other row's button.
    await scrollTo(wrapper, 120)
    expect(button.isConnected).toBe(false)
    expect(document.activeElement).toBe(wrapper.get('[role=grid]').element)
    wrapper.unmount()
  })

  it('keeps the selection on its rows when they are read again, and drops it with a row that is gone', async () => {
    const { wrapper } = mountWithButtons(people(range(1, 10)))
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    const selected = () => wrapper.findAll('[aria-selected=true]').map((row) => Number(row.find('[role=gridcell]').text()))
    await wrapper.findAll('[data-test=grid-row]')[5].trigger('click')
    // Row 2 deleted: the rows below move up one place, the selection stays on row 6.
    await wrapper.setProps({ rows: people([1, 3, 4, 5, 6, 7, 8, 9, 10]) })
    expect(selected()).toEqual([6])
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).toHaveBeenLastCalledWith('6\tkişi 6')
    // A range keeps its ends; a row deleted inside it leaves the range.
    await grid.trigger('keydown', { key: 'ArrowDown', shiftKey: true })
    await grid.trigger('keydown', { key: 'ArrowDown', shiftKey: true })
    await wrapper.setProps({ rows: people([1, 3, 4, 5, 6, 8, 9, 10, 11]) })
    expect(selected()).toEqual([6, 8])
    // Its active row gone, nothing stays selected: Ctrl+C copies nothing.
    await wrapper.setProps({ rows: people([1, 3, 4, 5, 6, 9, 10, 11]) })
    expect(selected()).toEqual([])
    copied.text.mockClear()
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('copies cells holding line breaks, tabs and quotes so that a spreadsheet reads each as one cell', async () => {
    const multiline = 'satır1\nsatır2, "tırnak"'
    const { wrapper } = mountWithButtons([1, 2, 3].map((id) => ({ id, ad: multiline })))
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    await grid.trigger('keydown', { key: 'a', ctrlKey: true })
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    const quoted = '"satır1\nsatır2, ""tırnak"""'
    expect(copied.text).toHaveBeenLastCalledWith(`1\t${quoted}\n2\t${quoted}\n3\t${quoted}`)
    wrapper.unmount()
  })

  it('on one selected row Enter and F2 ask to open it, Delete to delete it, and Tab goes to its buttons', async () => {
    const { wrapper } = mountWithButtons(people(range(1, 10)))
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    const asked = () => ({ open: (wrapper.emitted('open') ?? []).map(([row]) => (row as Cells).id), delete: (wrapper.emitted('delete') ?? []).map(([row]) => (row as Cells).id) })
    // Nothing selected, or a range: the keys ask nothing.
    await grid.trigger('keydown', { key: 'Enter' })
    await grid.trigger('keydown', { key: 'ArrowDown' })
    await grid.trigger('keydown', { key: 'ArrowDown', shiftKey: true })
    await grid.trigger('keydown', { key: 'Delete' })
    expect(asked()).toEqual({ open: [], delete: [] })
    await grid.trigger('keydown', { key: 'ArrowDown' })
    for (const key of ['Enter', 'F2', 'Delete']) await grid.trigger('keydown', { key })
    expect(asked()).toEqual({ open: [3, 3], delete: [3] })
    await grid.trigger('keydown', { key: 'Tab' })
    expect(rowOf(document.activeElement)).toBe(3)
    expect(document.activeElement?.getAttribute('data-test')).toBe('sil')
    wrapper.unmount()
  })

  it('copies the text highlighted in a cell rather than the selected rows, until keys select rows', async () => {
    const { wrapper } = mountWithButtons(people(range(1, 10)))
    await wrapper.vm.$nextTick()
    const grid = wrapper.get('[role=grid]')
    const row = wrapper.findAll('[data-test=grid-row]')[3]
    await row.trigger('click')
    const cell = row.findAll('[role=gridcell]')[1].element.firstChild as Text
    const highlight = document.createRange()
    highlight.setStart(cell, 0)
    highlight.setEnd(cell, 4)
    window.getSelection()!.removeAllRanges()
    window.getSelection()!.addRange(highlight)
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).toHaveBeenLastCalledWith('kişi')
    await grid.trigger('keydown', { key: 'ArrowDown' })
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).toHaveBeenLastCalledWith('5\tkişi 5')
    wrapper.unmount()
  })

  it('gives the room to spare to the columns: whole rows fill the grid', async () => {
    const { wrapper } = mountWithButtons(people(range(1, 10)))
    await wrapper.vm.$nextTick()
    const tracks = (wrapper.get('[data-test=grid-row]').element as HTMLElement).style.gridTemplateColumns.split(' ').map(parseFloat)
    // Two columns, the empty track after them, the actions: 800 px in all.
    expect(tracks.reduce((sum, width) => sum + width, 0)).toBe(800)
    expect(tracks[0]).toBeGreaterThan(MIN_COLUMN_PX)
    wrapper.unmount()
  })
})

describe('column widths', () => {
  it('measures the header and the longest cell of each column', () => {
    const rows = [{ a: 'kısa', b: 'Çanakkale' }, { a: 'daha uzun bir değer', b: 'İstanbul' }]
    const wide = (text: string) => text.length * 10
    const columns = [{ key: 'a', label: 'a' }, { key: 'b', label: 'şehir adı', note: 'text' }]
    const longest = longestTexts(columns, rows, (row, key) => row[key as 'a' | 'b'])
    expect(longest).toEqual(['daha uzun bir değer', 'Çanakkale'])
    expect(wantedWidths(columns, longest, wide)).toEqual([
      19 * 10 + 18,
      // The header is longer than "Çanakkale": its label, its note and the gap between.
      Math.ceil(90 + 40 + 4 * 7.2) + 18,
    ])
  })

  it.each([
    // wanted, room → drawn
    ['within bounds, no room to spare', [30, 100, 900], 400, [MIN_COLUMN_PX, 100, MAX_COLUMN_PX]],
    ['room goes to the cut column first', [30, 100, 900], 700, [MIN_COLUMN_PX, 100, 544]],
    ['the cut column whole, the rest shared evenly', [30, 100, 400], 700, [MIN_COLUMN_PX + 48, 100 + 48, 400 + 48]],
    ['cut columns share, each up to what it wants', [380, 900], 1000, [380, 620]],
    ['an odd pixel goes to the first column', [100, 100], 301, [151, 150]],
    ['no columns', [], 500, []],
  ])('%s', (_name, wanted, room, drawn) => {
    expect(fitWidths(wanted, room)).toEqual(drawn)
  })
})
