// The columns of a grid that are on screen, kept up to date as the grid scrolls sideways or
// resizes, so a result of a thousand columns draws the dozen the user sees.
import { computed, ref, type Ref } from 'vue'
import { columnWindow } from './gridWindow'
import { useSizeWatch } from './useSizeWatch'

export function useColumnWindow(
  scroller: Ref<HTMLElement | undefined>,
  /** The left edge of every column and, last, the right edge of the last one. */
  edges: () => readonly number[],
) {
  const scrollLeft = ref(0)
  const viewportWidth = ref(0)
  const shownColumns = computed(() => columnWindow(edges(), scrollLeft.value, viewportWidth.value))

  function measure() {
    const element = scroller.value
    if (!element) return
    viewportWidth.value = element.clientWidth
    scrollLeft.value = element.scrollLeft
  }

  useSizeWatch(scroller, measure)

  function onScroll() {
    scrollLeft.value = scroller.value?.scrollLeft ?? 0
  }

  return { shownColumns, viewportWidth, onScroll }
}
