// The frame keeps every page alive while the user visits others, so a page mounts once. What it
// shows of the service's lists may have changed meanwhile (on another computer, or through
// another page of this one): a page that shows them reads them again each time it is shown again.
// The first showing comes with the mount, which loads already. The reads go through the page's
// latest-request slots, so an answer older than a later read never lands; they change only the
// lists, never what the user is typing, an open dialog or the scroll position.
import { onActivated } from 'vue'

/** Runs `read` each time the calling page, kept alive, is shown again. */
export function onShownAgain(read: () => void): void {
  let mounted = false
  onActivated(() => {
    if (mounted) read()
    mounted = true
  })
}
