import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { columnsThatFit, growthAbove } from './gridWindow'
import { OVERSCAN_MEASURED_ROWS, useMeasuredRows } from './useMeasuredRows'

describe('columnsThatFit', () => {
  it.each([
    // width, narrowest column, gap → columns
    [0, 220, 12, 1],
    [219, 220, 12, 1],
    [451, 220, 12, 1],
    [452, 220, 12, 2],
    [1000, 220, 12, 4],
    [1148, 130, 12, 8],
  ])('%i px of columns at least %i px wide, %i px apart: %i', (width, min, gap, columns) => {
    expect(columnsThatFit(width, min, gap)).toBe(columns)
  })
})

describe('growthAbove', () => {
  // Four rows of 100, 50, 200 and 100 px.
  const edges = [0, 100, 150, 350, 450]
  it.each([
    ['a row above the screen grew', 160, [[0, 130]], 30],
    ['a row ending where the screen begins shrank', 150, [[1, 20]], -30],
    ['rows above and on the screen changed: only those above count', 150, [[0, 90], [1, 60], [2, 250]], 0],
    ['the row the screen begins in grew', 200, [[2, 260]], 0],
    ['a row past the end of the list', 1000, [[9, 500]], 0],
  ])('%s', (_case, viewTop, changed, growth) => {
    expect(growthAbove(edges, new Map(changed as [number, number][]), viewTop)).toBe(growth)
  })
})

// happy-dom lays nothing out and its ResizeObserver never reports: every element is 300 px high
// here, and the rows' observer is driven by hand.
const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')
beforeAll(() => Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 300 }))
afterAll(() => clientHeight && Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight))

class FakeResizeObserver {
  static all: FakeResizeObserver[] = []
  readonly targets = new Set<Element>()
  constructor(readonly report: (entries: { target: Element }[]) => void) {
    FakeResizeObserver.all.push(this)
  }
  observe(target: Element) {
    this.targets.add(target)
  }
  unobserve(target: Element) {
    this.targets.delete(target)
  }
  disconnect() {
    this.targets.clear()
  }
}

async function mountRows(count: number, estimate: number) {
  FakeResizeObserver.all = []
  vi.stubGlobal('ResizeObserver', FakeResizeObserver)
  const Rows = defineComponent({
    setup() {
      const scroller = ref<HTMLElement>()
      const list = ref<HTMLElement>()
      const rows = useMeasuredRows(scroller, list, () => count, estimate)
      const drawn = () => Array.from({ length: rows.shown.value.end - rows.shown.value.start }, (_, at) => rows.shown.value.start + at)
      const render = () =>
        h('div', { ref: scroller, onScroll: rows.onScroll }, [
          h('div', { ref: list, style: { paddingTop: `${rows.shown.value.before}px` } }, drawn().map((index) => h('div', { key: index, 'data-row': index }, `satır ${index}`))),
        ])
      return Object.assign(render, { rows })
    },
  })
  const wrapper = mount(Rows, { attachTo: document.body })
  await flushPromises()
  const root = wrapper.element as HTMLElement
  const rowWatch = () => FakeResizeObserver.all.find((observer) => [...observer.targets].some((target) => (target as HTMLElement).dataset.row))!
  const row = (index: number) => root.querySelector<HTMLElement>(`[data-row="${index}"]`)!
  /** The layout engine lays row `index` out `height` px high and says so. */
  const lay = (sizes: [index: number, height: number][]) => {
    for (const [index, height] of sizes) Object.defineProperty(row(index), 'offsetHeight', { configurable: true, get: () => height })
    rowWatch().report(sizes.map(([index]) => ({ target: row(index) })))
  }
  const drawnRows = () => [...root.querySelectorAll<HTMLElement>('[data-row]')].map((element) => Number(element.dataset.row))
  return { wrapper, lay, drawnRows, row, rowWatch }
}

describe('useMeasuredRows', () => {
  it('draws the rows on screen and a few around them, and watches each drawn row for its height', async () => {
    const { wrapper, drawnRows, rowWatch } = await mountRows(1000, 100)
    const at = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i)
    expect(drawnRows()).toEqual(at(0, 3 + OVERSCAN_MEASURED_ROWS))
    wrapper.element.scrollTop = 50_000
    await wrapper.trigger('scroll')
    await flushPromises()
    expect(drawnRows()).toEqual(at(500 - OVERSCAN_MEASURED_ROWS, 503 + OVERSCAN_MEASURED_ROWS))
    await nextTick()
    expect([...rowWatch().targets].map((target) => Number((target as HTMLElement).dataset.row)).sort((a, b) => a - b)).toEqual(drawnRows())
    wrapper.unmount()
  })

  it('keeps what is on screen in place when a row above it turns out taller or shorter', async () => {
    const { wrapper, lay, drawnRows } = await mountRows(1000, 100)
    wrapper.element.scrollTop = 50_000
    await wrapper.trigger('scroll')
    await flushPromises()
    // Row 498 is above the screen, 501 on it; 497 is hidden and says nothing of its size.
    lay([[497, 0], [498, 160], [501, 40]])
    expect(wrapper.element.scrollTop).toBe(50_060)
    await nextTick()
    expect(drawnRows()[0]).toBe(500 - OVERSCAN_MEASURED_ROWS)
    lay([[498, 90]])
    expect(wrapper.element.scrollTop).toBe(49_990)
    wrapper.unmount()
  })
})
