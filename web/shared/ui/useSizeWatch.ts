// Calls `measure` once the component is mounted and again whenever `element` changes size, until
// the component is unmounted.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function useSizeWatch(element: Ref<HTMLElement | undefined>, measure: () => void) {
  let sizeWatch: ResizeObserver | null = null
  onMounted(() => {
    measure()
    sizeWatch = new ResizeObserver(measure)
    if (element.value) sizeWatch.observe(element.value)
  })
  onBeforeUnmount(() => sizeWatch?.disconnect())
}
