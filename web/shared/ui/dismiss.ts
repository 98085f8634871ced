// How every dialog and popover behaves: Escape closes the one on top, and a click outside it closes
// it. `v-dismiss="close"` on a dialog's full-window overlay closes it on a click on the overlay
// itself; `v-dismiss.outside="close"` on a popover closes it on a click anywhere outside it;
// `v-dismiss.escape="close"` on a panel that handles clicks itself answers Escape alone.
// A dialog that opens puts the focus in its first field, so the user can type at once; one whose
// fields come later (after a look-up, on its second step) does so when they appear.
import type { Directive, DirectiveBinding } from 'vue'

type Close = (() => void) | undefined

interface Layer {
  el: HTMLElement
  close: Close
  outside: boolean
  /** When it opened, so the click that opened it does not close it. */
  openedAt: number
  /** A press that began inside the dialog's box: the click that ends it is no click outside. */
  pressInside: boolean
  /** A dialog whose fields have not had the focus yet: it takes it when its first field appears. */
  wantsFocus: boolean
}

// In the order they opened. A layer of a view kept alive but not shown is out of the document and
// is skipped, so Escape never closes what the user cannot see.
const layers: Layer[] = []
let escapeArmed = false

function topLayer(): Layer | undefined {
  for (let i = layers.length - 1; i >= 0; i--) if (layers[i].el.isConnected) return layers[i]
  return undefined
}

// Only an Escape whose key-down nobody else claimed (a search box clearing itself, the fullscreen
// bridge, a terminal) closes, and it closes on release, once.
function onKeyDown(event: KeyboardEvent) {
  if (event.key === 'Escape') escapeArmed = !event.defaultPrevented
}

function onKeyUp(event: KeyboardEvent) {
  if (event.key !== 'Escape' || !escapeArmed) return
  escapeArmed = false
  topLayer()?.close?.()
}

function onDocumentClick(event: MouseEvent) {
  const target = event.target as Node | null
  for (const layer of [...layers].reverse()) {
    if (!layer.outside || !layer.el.isConnected || event.timeStamp <= layer.openedAt) continue
    if (target && layer.el.contains(target)) continue
    layer.close?.()
  }
}

function listen(on: boolean) {
  const method = on ? 'addEventListener' : 'removeEventListener'
  document[method]('keydown', onKeyDown as EventListener)
  document[method]('keyup', onKeyUp as EventListener)
  document[method]('click', onDocumentClick as EventListener, true)
}

function layerOf(el: HTMLElement): Layer | undefined {
  return layers.find((layer) => layer.el === el)
}

function onOverlayDown(this: HTMLElement, event: MouseEvent) {
  const layer = layerOf(this)
  if (layer) layer.pressInside = event.target !== this
}

function onOverlayClick(this: HTMLElement, event: MouseEvent) {
  const layer = layerOf(this)
  if (!layer) return
  const outside = event.target === this && !layer.pressInside
  layer.pressInside = false
  if (outside) layer.close?.()
}

// Fields a user types into or chooses from; buttons, boxes to tick and file pickers are no field.
const FIELDS = [
  'input:not([type=hidden]):not([type=button]):not([type=submit]):not([type=reset]):not([type=checkbox]):not([type=radio]):not([type=file]):not([type=range]):not([type=color])',
  'textarea',
  'select',
  '[contenteditable="true"]',
].join(',')

/**
 * Focuses the first field of `el` that takes the focus (one drawn, enabled and writable), unless a
 * field inside already has it. Answers whether a field inside has the focus now.
 */
export function focusFirstField(el: HTMLElement): boolean {
  if (!el.isConnected) return false
  const active = document.activeElement
  if (active instanceof HTMLElement && el.contains(active) && active.matches(FIELDS)) return true
  for (const field of el.querySelectorAll<HTMLElement>(FIELDS)) {
    if (field.matches(':disabled, [readonly]')) continue
    field.focus()
    if (document.activeElement === field) return true
  }
  return false
}

export const vDismiss: Directive<HTMLElement, Close> = {
  mounted(el, binding: DirectiveBinding<Close>) {
    const outside = Boolean(binding.modifiers.outside)
    const dialog = !outside && !binding.modifiers.escape
    const layer: Layer = { el, close: binding.value, outside, openedAt: performance.now(), pressInside: false, wantsFocus: dialog }
    layers.push(layer)
    if (layers.length === 1) listen(true)
    if (dialog) {
      el.addEventListener('mousedown', onOverlayDown)
      el.addEventListener('click', onOverlayClick)
      layer.wantsFocus = !focusFirstField(el)
    }
  },
  updated(el, binding: DirectiveBinding<Close>) {
    const layer = layerOf(el)
    if (!layer) return
    layer.close = binding.value
    if (layer.wantsFocus) layer.wantsFocus = !focusFirstField(el)
  },
  unmounted(el) {
    const index = layers.findIndex((layer) => layer.el === el)
    if (index >= 0) layers.splice(index, 1)
    if (!layers.length) listen(false)
    el.removeEventListener('mousedown', onOverlayDown)
    el.removeEventListener('click', onOverlayClick)
  },
}
