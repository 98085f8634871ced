import { nextTick, watch, type Ref } from 'vue'

/**
 * Keeps a growing log scrolled to its end, as a terminal or a chat does: each time `count`
 * changes, `box` is scrolled to its last line once it has been drawn, so the newest entry is
 * the one in sight.
 */
export function followEnd(box: Ref<HTMLElement | null>, count: () => number) {
  watch(count, async () => {
    await nextTick()
    if (box.value) box.value.scrollTop = box.value.scrollHeight
  })
}
