// The frame's area that holds the page: where the focus goes when a page is opened by keys, so
// the next Tab reaches the page's own first control, not the frame's bars again.
export const PAGE_CONTENT_ID = 'page-content'

/** Focuses the start of the page, unless the page has put the focus on one of its own fields. */
export function focusPageContent() {
  const content = document.getElementById(PAGE_CONTENT_ID)
  if (!content || content.contains(document.activeElement)) return
  content.focus({ preventScroll: true })
}
