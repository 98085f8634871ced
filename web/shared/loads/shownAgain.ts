// The frame keeps every page alive while the user visits others, so a page mounts once. What it
// shows of the service's lists may have changed meanwhile (on another computer, or through
// another page of this one): a page that shows them reads them again each time it is shown again.
// The first showing comes with the mount, which loads already. The reads go through the page's
// latest-request slots, so an answer older than a later read never lands; they change only the
// lists, never what the user is typing, an open dialog or the scroll position.
//
// A page out of the document loses where its panes were scrolled (the engine lays out nothing
// that is not in a document, and a pane put back starts at its top): each pane's place is noted
// as the user scrolls, and put back when the page is shown again.
import { getCurrentInstance, onActivated, onBeforeUnmount, onMounted } from 'vue'

/** Notes where the panes under `root` are scrolled; `restore` puts each back there. */
function keptScrollPlaces() {
  const places = new Map<Element, { top: number; left: number }>()
  let root: Element | null = null
  const note = (event: Event) => {
    const pane = event.target
    if (pane instanceof Element && pane.isConnected) places.set(pane, { top: pane.scrollTop, left: pane.scrollLeft })
  }
  return {
    watch(element: unknown) {
      if (!(element instanceof Element)) return
      root = element
      root.addEventListener('scroll', note, { capture: true, passive: true })
    },
    restore() {
      for (const [pane, place] of places) {
        if (!root?.contains(pane)) {
          places.delete(pane)
          continue
        }
        if (pane.scrollTop !== place.top) pane.scrollTop = place.top
        if (pane.scrollLeft !== place.left) pane.scrollLeft = place.left
      }
    },
    stop() {
      root?.removeEventListener('scroll', note, { capture: true })
      places.clear()
    },
  }
}

/**
 * Runs `read` each time the calling page, kept alive, is shown again, after putting its panes
 * back where they were scrolled.
 */
export function onShownAgain(read: () => void): void {
  const page = getCurrentInstance()
  const scroll = keptScrollPlaces()
  let mounted = false
  onMounted(() => scroll.watch(page?.proxy?.$el))
  onBeforeUnmount(() => scroll.stop())
  onActivated(() => {
    if (mounted) {
      scroll.restore()
      read()
    }
    mounted = true
  })
}
