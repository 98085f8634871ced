// The rows of a list of rows of different heights that are on screen, for a list that scrolls
// inside `scroller` below whatever else scrolls with it. A row not drawn yet counts at
// `estimatedHeight`; each drawn row is measured as it is laid out and whenever it changes size.
// When a row wholly above the screen turns out taller or shorter, the scroll position moves with
// it, so what the user looks at stays where it is. Each drawn row carries its index in `data-row`.
import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import { columnWindow, growthAbove } from './gridWindow'
import { useSizeWatch } from './useSizeWatch'

/** Rows drawn beyond each edge of the screen, so a fast scroll does not show empty space. */
export const OVERSCAN_MEASURED_ROWS = 3

export function useMeasuredRows(
  scroller: Ref<HTMLElement | undefined>,
  list: Ref<HTMLElement | undefined>,
  rowCount: () => number,
  estimatedHeight: number,
) {
  // Measured heights by row index; `revision` counts their changes for what is computed from them.
  const heights = new Map<number, number>()
  const revision = ref(0)
  const scrollTop = ref(0)
  const viewportHeight = ref(0)
  /** Where the list begins within what scrolls. */
  const listTop = ref(0)
  const listWidth = ref(0)

  const edges = computed(() => {
    void revision.value
    const count = rowCount()
    const all = new Array<number>(count + 1)
    all[0] = 0
    for (let index = 0; index < count; index++) all[index + 1] = all[index] + (heights.get(index) ?? estimatedHeight)
    return all
  })
  const shown = computed(() => {
    // The part of the list on screen: from the top of the screen or of the list, whichever is lower.
    const top = scrollTop.value - listTop.value
    const from = Math.max(top, 0)
    return columnWindow(edges.value, from, Math.max(top + viewportHeight.value - from, 0), OVERSCAN_MEASURED_ROWS)
  })

  function measure() {
    const element = scroller.value
    // A page kept alive while another is shown is out of the document, laid out at no size: what
    // it measures then says nothing of the list, and would lay the cards out anew on return.
    if (element && !element.isConnected) return
    if (element) {
      viewportHeight.value = element.clientHeight
      scrollTop.value = element.scrollTop
    }
    if (list.value) {
      listTop.value = list.value.offsetTop
      listWidth.value = list.value.clientWidth
    }
  }
  useSizeWatch(scroller, measure)
  useSizeWatch(list, measure)

  const rowWatch = new ResizeObserver((entries) => {
    const measured = new Map<number, number>()
    for (const { target } of entries) {
      const index = Number((target as HTMLElement).dataset.row)
      const height = (target as HTMLElement).offsetHeight
      // A row of no height is not laid out (its view is hidden): it says nothing of its size.
      if (!Number.isInteger(index) || index >= rowCount() || height === 0) continue
      if (height !== (heights.get(index) ?? estimatedHeight)) measured.set(index, height)
    }
    if (measured.size === 0) return
    const element = scroller.value
    const growth = element && list.value ? growthAbove(edges.value, measured, element.scrollTop - list.value.offsetTop) : 0
    for (const [index, height] of measured) heights.set(index, height)
    revision.value++
    if (element && growth !== 0) element.scrollTop += growth
    measure()
  })
  // Every row is measured from when it is drawn until it is taken away.
  const rowsDrawn = new MutationObserver((records) => {
    for (const record of records) {
      for (const row of record.removedNodes) if (row instanceof HTMLElement) rowWatch.unobserve(row)
      for (const row of record.addedNodes) if (row instanceof HTMLElement && row.dataset.row !== undefined) rowWatch.observe(row)
    }
  })
  onMounted(() => {
    if (!list.value) return
    for (const row of list.value.querySelectorAll<HTMLElement>(':scope > [data-row]')) rowWatch.observe(row)
    rowsDrawn.observe(list.value, { childList: true })
  })
  onBeforeUnmount(() => {
    rowsDrawn.disconnect()
    rowWatch.disconnect()
  })

  /** Drops every measurement, for rows whose contents were laid out anew (a new number of columns). */
  function forget() {
    heights.clear()
    revision.value++
  }

  return { shown, listWidth, onScroll: measure, forget }
}
