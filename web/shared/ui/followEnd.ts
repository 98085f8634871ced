import { nextTick, watch, type Ref } from 'vue'

/** How far from its end a log still counts as read to the end. */
export const AT_END_SLACK_PX = 8

export interface FollowOptions {
  /** Follows even when the reader scrolled away from the end: the entries answer what they typed. */
  always?: boolean
}

const atEnd = (box: HTMLElement) => box.scrollHeight - box.scrollTop - box.clientHeight <= AT_END_SLACK_PX

// The first entry of `box` in sight, and where it stands on screen.
function firstInSight(box: HTMLElement): { entry: Element; top: number } | null {
  const boxTop = box.getBoundingClientRect().top
  for (const entry of box.children) {
    const { top, bottom } = entry.getBoundingClientRect()
    if (bottom > boxTop) return { entry, top }
  }
  return null
}

/**
 * Keeps a growing log scrolled to its end, as a terminal or a chat does: each time `newest` (what
 * tells the newest entry apart, such as its id) changes, `box` is scrolled to its last line once
 * it has been drawn, so the newest entry is the one in sight. A reader who scrolled up to read
 * is left where they are: the entry they look at stays in its place on screen, also when the log
 * drops its oldest entries as new ones come.
 */
export function followEnd(box: Ref<HTMLElement | null>, newest: () => unknown, options: FollowOptions = {}) {
  // Runs before the page is drawn anew, so the log is read as the reader last saw it.
  watch(newest, async () => {
    const before = box.value
    const follow = !before || options.always || atEnd(before)
    const anchor = follow || !before ? null : firstInSight(before)
    await nextTick()
    const element = box.value
    if (!element) return
    if (follow) element.scrollTop = element.scrollHeight
    else if (anchor?.entry.isConnected) element.scrollTop += anchor.entry.getBoundingClientRect().top - anchor.top
  })
}
