import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { MAX_SCROLL_PX, OVERSCAN_ROWS, gridWindow, scrollToShow } from './gridWindow'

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

describe('VirtualGrid', () => {
  const rows = Array.from({ length: 200_000 }, (_, i) => ({ id: i + 1, ad: i % 7 ? `kişi ${i + 1}` : null }))
  const columns = [
    { key: 'id', label: 'id' },
    { key: 'ad', label: 'ad' },
  ]
  const text = (row: unknown, key: string) => String((row as Record<string, unknown>)[key] ?? 'NULL')
  const descriptors: [string, PropertyDescriptor | undefined][] = []

  beforeAll(() => {
    // happy-dom lays nothing out: the grid is 286 px high, its header 26.
    for (const [name, value] of [['clientHeight', 286], ['offsetHeight', 26]] as const) {
      descriptors.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)])
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
    }
  })
  afterAll(() => {
    for (const [name, descriptor] of descriptors) if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor)
  })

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
