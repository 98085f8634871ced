// The rows of a scrolled list that are on screen, kept up to date as the list scrolls or resizes.
// Shared by the grid and the plain list so both window their rows the same way.
import { computed, ref, type Ref } from 'vue'
import { gridWindow, scrollToShow } from './gridWindow'
import { useSizeWatch } from './useSizeWatch'

export function useRowWindow(
  scroller: Ref<HTMLElement | undefined>,
  rowCount: () => number,
  rowHeight: () => number,
  /** Something pinned above the rows inside the scroll area (a grid's header). */
  pinned?: Ref<HTMLElement | undefined>,
) {
  const scrollTop = ref(0)
  const viewportHeight = ref(0)
  const pinnedHeight = ref(0)
  /** Height of the part of the screen the rows scroll through. */
  const rowsHeight = computed(() => viewportHeight.value - pinnedHeight.value)
  const shown = computed(() => gridWindow(rowCount(), rowHeight(), scrollTop.value, rowsHeight.value))

  function measure() {
    const element = scroller.value
    if (!element) return
    viewportHeight.value = element.clientHeight
    pinnedHeight.value = pinned?.value?.offsetHeight ?? 0
    scrollTop.value = element.scrollTop
  }

  useSizeWatch(scroller, measure)

  function onScroll() {
    scrollTop.value = scroller.value?.scrollTop ?? 0
  }

  /** Scrolls just enough to bring row `index` wholly on screen. */
  function showRow(index: number) {
    const element = scroller.value
    if (!element) return
    const top = scrollToShow(index, rowCount(), rowHeight(), element.scrollTop, rowsHeight.value)
    if (top !== element.scrollTop) {
      element.scrollTop = top
      scrollTop.value = top
    }
  }

  return { shown, rowsHeight, onScroll, showRow }
}
