// A dialog on screen owns the keyboard. It says what it is (`role="dialog"`, `aria-modal`, named by
// its title), Tab and Shift+Tab walk its own controls round and round, and everything behind it is
// `inert`: no key, click or reader reaches the page under the overlay. `v-dismiss` calls these for
// every dialog it draws, so no view has to remember them.

/** What Tab can reach. */
export const TABBABLE = [
  'a[href]',
  'button:not(:disabled)',
  'input:not(:disabled):not([type=hidden])',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

// The elements this module made inert, so it only ever lifts its own marks.
const madeInert = new Set<HTMLElement>()
let observer: MutationObserver | null = null
let current: () => HTMLElement | undefined = () => undefined

const CONTAINERS = 'div, section, form, article, aside, main'

/**
 * The dialog's box: the element marked as one, else the overlay's only child when it holds the
 * content, else the overlay (a picture shown alone).
 */
export function boxOf(overlay: HTMLElement): HTMLElement {
  const marked = overlay.querySelector<HTMLElement>('[role="dialog"], [role="alertdialog"]')
  if (marked) return marked
  const only = overlay.children.length === 1 ? overlay.firstElementChild : null
  return only instanceof HTMLElement && only.matches(CONTAINERS) ? only : overlay
}

/** Whether the overlay draws a box at all (a bare backdrop behind a popover draws none). */
export function drawsBox(overlay: HTMLElement): boolean {
  return overlay.childElementCount > 0
}

let titles = 0

/** Gives the dialog its role and modality, and its title as its name unless it has one. */
export function describeDialog(overlay: HTMLElement): void {
  const box = boxOf(overlay)
  if (!box.hasAttribute('role')) box.setAttribute('role', 'dialog')
  box.setAttribute('aria-modal', 'true')
  if (box.hasAttribute('aria-label') || box.hasAttribute('aria-labelledby')) return
  const title = box.querySelector<HTMLElement>('h1, h2, h3, h4, [data-dialog-title]')
  if (!title) return
  if (!title.id) title.id = `dialog-title-${++titles}`
  box.setAttribute('aria-labelledby', title.id)
}

function shown(el: HTMLElement): boolean {
  // happy-dom lays nothing out, so a missing box alone cannot mean hidden; `display: none` does.
  return !el.closest('[hidden]') && getComputedStyle(el).display !== 'none' && getComputedStyle(el).visibility !== 'hidden'
}

/** The controls inside `el` that Tab stops at, in document order. */
export function tabStops(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(TABBABLE)].filter((control) => control.tabIndex >= 0 && shown(control))
}

/**
 * Puts the focus on the dialog's safe way out when it has no field to type in: the first button
 * that is not a dangerous one (a confirmation's "Vazgeç"), else its first control, else the box.
 */
export function focusSafeControl(overlay: HTMLElement): void {
  const box = boxOf(overlay)
  const stops = tabStops(box)
  const safe = stops.find((control) => control.matches('button:not(.btn--danger):not(.btn--accent)')) ?? stops[0]
  if (safe) {
    safe.focus()
    return
  }
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1')
  box.focus()
}

/**
 * Keeps Tab inside `overlay`: past its last control to its first, before its first to its last,
 * and from anywhere outside it into it. In between, Tab walks as the page's order says.
 */
export function keepTabInside(overlay: HTMLElement, event: KeyboardEvent): void {
  const stops = tabStops(overlay)
  const active = document.activeElement
  const inside = active instanceof HTMLElement && overlay.contains(active)
  const at = inside ? stops.indexOf(active) : -1
  const wrapTo = !stops.length
    ? undefined
    : event.shiftKey
      ? (!inside || at <= 0 ? stops[stops.length - 1] : undefined)
      : (!inside || at < 0 || at === stops.length - 1 ? stops[0] : undefined)
  if (!stops.length || wrapTo) event.preventDefault()
  if (wrapTo) wrapTo.focus()
}

function markInert(el: Element) {
  if (!(el instanceof HTMLElement) || el.inert || el.hasAttribute('inert')) return
  el.inert = true
  el.setAttribute('inert', '')
  madeInert.add(el)
}

function liftInert() {
  for (const el of madeInert) {
    el.inert = false
    el.removeAttribute('inert')
  }
  madeInert.clear()
}

/**
 * Makes everything but `overlay` inert: each sibling of the overlay and of each of its ancestors
 * up to the document's body. Without an overlay, lifts what it made inert.
 */
function confine(overlay: HTMLElement | undefined) {
  liftInert()
  if (!overlay?.isConnected) return
  for (let el: HTMLElement | null = overlay; el && el !== document.body; el = el.parentElement) {
    for (const sibling of el.parentElement?.children ?? []) if (sibling !== el) markInert(sibling)
  }
}

/**
 * Follows the dialog on top that `top` names: confines the page to it now, and again whenever the
 * page changes under it (a view kept alive takes its dialog off screen, or brings it back).
 */
export function followTopDialog(top: () => HTMLElement | undefined): void {
  current = top
  const overlay = top()
  confine(overlay)
  if (overlay && !observer && typeof MutationObserver !== 'undefined') {
    observer = new MutationObserver(() => {
      // Also when the dialog on top stayed: what appeared beside it (a toast) lies behind it too.
      const now = current()
      confine(now)
      if (!now) stopObserving()
    })
    observer.observe(document.body, { childList: true, subtree: true })
  } else if (!overlay) stopObserving()
}

function stopObserving() {
  observer?.disconnect()
  observer = null
}
