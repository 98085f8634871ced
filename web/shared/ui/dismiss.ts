// How every dialog and popover behaves: Escape closes the one on top, and a click outside it closes
// it. `v-dismiss="close"` on a dialog's full-window overlay closes it on a click on the overlay
// itself; `v-dismiss.outside="close"` on a popover closes it on a click anywhere outside it;
// `v-dismiss.escape="close"` makes a layer for Escape only: a suggestion list that closes itself
// when its field loses the focus (Escape closes the list and not the dialog under it), or a panel
// that handles clicks beside it itself (the assistant's).
// A layer notices by itself what the user typed or picked in it: a field whose value an input or a
// change moved away from what it held before the user touched it makes the layer edited, and while
// it is, Escape and a click beside it ask first whether to throw the changes away (a field changed
// back counts as unedited). Its button that closes it without saving ("İptal", "Kapat") carries
// `data-dismiss` and asks the same question; its other buttons act at once. A dialog whose choices live
// outside its fields (rows ticked by a click, a folder picked with the chooser, a list built up,
// choices a search hides) names them with `{ close, holds }`: it is edited while they differ from
// what they were when it opened. One that is filled after it opened, or stays open after saving,
// says itself what is unsaved with `{ close, unsaved }`. A field that holds no work (a search box,
// a filter) is `type=search` or carries `data-no-edit`.
// A layer whose write is running (a busy button inside it, or `busy()` answering true) does not
// close: the write stays the one the user sees end.
// A dialog that opens puts the focus in its first field, so the user can type at once; one whose
// fields come later (after a look-up, on its second step) does so when they appear. A dialog with
// no field to type in takes the focus on its safe button. While a dialog is on screen it holds the
// keyboard (`modalFocus.ts`): Tab stays inside it and the page behind is inert. When it closes, the
// focus goes back to what had it when the dialog opened.
import { boxOf, describeDialog, drawsBox, focusSafeControl, followTopDialog, keepTabInside } from './modalFocus'
import { defineComponent, h, nextTick, reactive, render, withDirectives, type Directive, type DirectiveBinding } from 'vue'

type Close = (() => void) | undefined
export type DismissValue = Close | { close: Close; unsaved?: () => boolean; busy?: () => boolean; holds?: () => unknown }

type Kind = 'dialog' | 'outside' | 'escape'

interface Layer {
  el: HTMLElement
  close: Close
  unsaved: (() => boolean) | undefined
  busy: (() => boolean) | undefined
  holds: (() => unknown) | undefined
  /** What `holds` answered when the layer opened. */
  heldAtOpen: string
  /** Each field the user touched, with the value it held before. */
  touched: Map<FieldElement, string>
  /** What each field held when the layer saw it last untouched (on open, on focus, as it redrew). */
  before: WeakMap<FieldElement, string>
  kind: Kind
  /** When it opened, so the click that opened it does not close it. */
  openedAt: number
  /** A press that began inside the dialog's box: the click that ends it is no click outside. */
  pressInside: boolean
  /** A dialog whose fields have not had the focus yet: it takes it when its first field appears. */
  wantsFocus: boolean
  /** A dialog that draws a box, and so holds the keyboard while it is on top. */
  modal: boolean
  /** What had the focus when it opened: it gets it back when the dialog closes. */
  opener: HTMLElement | null
}

// In the order they opened. A layer of a view kept alive but not shown is out of the document and
// is skipped, so Escape never closes what the user cannot see.
const layers: Layer[] = []
let escapeArmed = false

function topLayer(among: (layer: Layer) => boolean = () => true): Layer | undefined {
  const candidates = layers.filter((layer) => layer.el.isConnected && among(layer))
  let top: Layer | undefined = candidates[candidates.length - 1]
  // A layer drawn inside another is above it, even when both opened together (the inner one is
  // mounted first).
  for (let inner: Layer | undefined = top; inner; ) {
    const outer: Layer = inner
    top = outer
    inner = [...candidates].reverse().find((layer) => layer !== outer && outer.el.contains(layer.el))
  }
  return top
}

const topModal = () => topLayer((layer) => layer.modal)?.el

/**
 * Whether a dialog is open on screen. Shortcuts of the whole window (Ctrl+K to the search) yield
 * to it: the keys belong to the dialog until it closes.
 */
export function dialogOpen(): boolean {
  return layers.some((layer) => layer.kind === 'dialog' && layer.el.isConnected)
}

// The question asked before a dialog's unsaved input is thrown away. It draws itself in a host of
// its own, so no view has to remember to place it.
const discard = reactive({ open: false })
let discarding: Layer | null = null
let discardHost: HTMLElement | null = null
// Where the user was typing: the focus goes back there when they keep their text.
let typingIn: HTMLElement | null = null
// Whether the question's buttons may take the click under way: only one pressed on the question
// itself as a click of its own. The second press of a double click on the button that asked
// (which may lie right over "Sil ve kapat") continues a click the user began before the
// question was there: it presses nothing, and does not take the focus from "Vazgeç" either, so
// the Enter that follows still keeps the text.
let pressBegunOnQuestion = false

function onQuestionMouseDown(event: MouseEvent) {
  pressBegunOnQuestion = event.detail <= 1
  if (!pressBegunOnQuestion) event.preventDefault()
}

/** Runs `act` for a click the user meant for the question: a key's (no press) or a press begun on it. */
const meantForQuestion = (act: () => void) => (event: MouseEvent) => {
  if (event.detail === 0 || pressBegunOnQuestion) act()
}

function endDiscard(): Layer | null {
  const layer = discarding
  discarding = null
  discard.open = false
  return layer
}

const DiscardPrompt = defineComponent({
  name: 'DiscardPrompt',
  setup() {
    const keep = () => {
      const layer = endDiscard()
      if (typingIn?.isConnected) typingIn.focus()
      else if (layer) focusFirstField(layer.el)
      typingIn = null
    }
    const drop = () => endDiscard()?.close?.()
    return () =>
      discard.open
        ? withDirectives(
            h('div', { class: 'overlay', 'data-test': 'discard-prompt', onMousedownCapture: onQuestionMouseDown }, [
              h('div', { class: 'dialog-box', role: 'alertdialog', 'aria-modal': 'true' }, [
                h('h3', { class: 'dialog-box__title' }, 'Kaydedilmemiş değişiklikler silinsin mi?'),
                h('p', { class: 'dialog-box__message' }, 'Yazdıkların kaydedilmedi. Kapatırsan kaybolur.'),
                h('div', { class: 'dialog-box__actions' }, [
                  h('button', { type: 'button', class: 'btn', 'data-test': 'discard-keep', onClick: meantForQuestion(keep) }, 'Vazgeç'),
                  h('button', { type: 'button', class: 'btn btn--danger', 'data-test': 'discard-drop', onClick: meantForQuestion(drop) }, 'Sil ve kapat'),
                ]),
              ]),
            ]),
            [[vDismiss, keep]],
          )
        : null
  },
})

function askDiscard(layer: Layer) {
  if (!discardHost || !discardHost.isConnected) {
    discardHost = document.createElement('div')
    document.body.append(discardHost)
    render(h(DiscardPrompt), discardHost)
  }
  discarding = layer
  pressBegunOnQuestion = false
  // Asked from a button, the focus goes back to the field typed in last: it has the focus as the
  // question opens, which gives the focus back to what had it then.
  const active = document.activeElement
  typingIn = isField(active) && layer.el.contains(active) ? active : lastTouched(layer)
  if (typingIn && typingIn !== active) typingIn.focus()
  discard.open = true
  // The keys go to the question, not on into the text behind it.
  void nextTick(() => discardHost?.querySelector<HTMLElement>('[data-test="discard-keep"]')?.focus())
}

type FieldElement = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement | HTMLElement

function lastTouched(layer: Layer): HTMLElement | null {
  return [...layer.touched.keys()].reverse().find((field) => field.isConnected && layer.el.contains(field)) ?? null
}

function valueOf(field: FieldElement): string {
  if (field instanceof HTMLInputElement && (field.type === 'checkbox' || field.type === 'radio')) return String(field.checked)
  if (field instanceof HTMLSelectElement && field.multiple) return [...field.selectedOptions].map((o) => o.value).join('\n')
  if ('value' in field && typeof field.value === 'string') return field.value
  return field.textContent ?? ''
}

function isField(target: EventTarget | null): target is FieldElement {
  if (!(target instanceof HTMLElement) || target.closest('[data-no-edit], input[type=search]')) return false
  return target.matches('input, textarea, select') || target.isContentEditable
}

// Before the user touches a field its value may still change (a load fills it): what it held
// last, untouched, is what an edit is measured against.
function noteUntouched(layer: Layer, root: ParentNode = layer.el) {
  for (const field of root.querySelectorAll<FieldElement>('input, textarea, select, [contenteditable="true"]')) {
    if (!layer.touched.has(field)) layer.before.set(field, valueOf(field))
  }
}

function onFieldFocus(this: HTMLElement, event: Event) {
  const layer = layerOf(this)
  const field = event.target
  if (layer && isField(field) && !layer.touched.has(field)) layer.before.set(field, valueOf(field))
}

function onFieldEdit(this: HTMLElement, event: Event) {
  const layer = layerOf(this)
  const field = event.target
  if (!layer || !isField(field) || layer.touched.has(field)) return
  // A field never seen untouched (drawn and typed into between two redraws) was empty before.
  const before = layer.before.get(field) ?? (field instanceof HTMLInputElement && field.type === 'checkbox' ? 'false' : '')
  layer.touched.set(field, before)
}

/** Whether a field of the layer, still on screen, holds other than it held before the user touched it. */
function fieldsEdited(layer: Layer): boolean {
  for (const [field, before] of layer.touched) if (field.isConnected && layer.el.contains(field) && valueOf(field) !== before) return true
  return false
}

// Sets and maps compare by what they hold, in any order.
function snapshot(value: unknown): string {
  return JSON.stringify(value, (_, part: unknown) => {
    if (part instanceof Set) return [...part].map((item) => JSON.stringify(item)).sort()
    if (part instanceof Map) return [...part].map((entry) => JSON.stringify(entry)).sort()
    return part
  }) ?? ''
}

function edited(layer: Layer): boolean {
  if (layer.unsaved) return layer.unsaved()
  if (layer.kind !== 'dialog') return false
  return fieldsEdited(layer) || (!!layer.holds && snapshot(layer.holds()) !== layer.heldAtOpen)
}

function writing(layer: Layer): boolean {
  return !!layer.busy?.() || !!layer.el.querySelector('[aria-busy="true"]')
}

/**
 * Closes `layer` as Escape or a click beside it asks: at once, after asking when it holds unsaved
 * input, and not while its write runs.
 */
function dismiss(layer: Layer) {
  if (!layer.close || writing(layer)) return
  if (edited(layer)) askDiscard(layer)
  else layer.close()
}

// Only an Escape whose key-down nobody else claimed (a search box clearing itself, the fullscreen
// bridge, a terminal) closes, and it closes on release, once.
function onKeyDown(event: KeyboardEvent) {
  if (event.key === 'Escape') escapeArmed = !event.defaultPrevented
  const modal = topModal()
  if (event.key === 'Tab' && !event.defaultPrevented && !event.ctrlKey && !event.altKey && !event.metaKey && modal) {
    keepTabInside(modal, event)
  }
}

function onKeyUp(event: KeyboardEvent) {
  if (event.key !== 'Escape' || !escapeArmed) return
  escapeArmed = false
  const layer = topLayer()
  if (layer) dismiss(layer)
}

function onDocumentClick(event: MouseEvent) {
  const target = event.target as Node | null
  for (const layer of [...layers].reverse()) {
    if (layer.kind !== 'outside' || !layer.el.isConnected || event.timeStamp <= layer.openedAt) continue
    if (target && layer.el.contains(target)) continue
    dismiss(layer)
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
  if (outside || closeButtonOf(layer, event.target)) dismiss(layer)
}

// A `data-dismiss` button belongs to the innermost dialog drawn around it.
function closeButtonOf(layer: Layer, target: EventTarget | null): boolean {
  const button = target instanceof Element ? target.closest('[data-dismiss]') : null
  if (!button || !layer.el.contains(button)) return false
  return !layers.some((inner) => inner !== layer && layer.el.contains(inner.el) && inner.el.contains(button))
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

function unpack(value: DismissValue): Pick<Layer, 'close' | 'unsaved' | 'busy' | 'holds'> {
  return typeof value === 'object' && value !== null
    ? { close: value.close, unsaved: value.unsaved, busy: value.busy, holds: value.holds }
    : { close: value, unsaved: undefined, busy: undefined, holds: undefined }
}

const EDITS: [string, (this: HTMLElement, event: Event) => void][] = [
  ['focusin', onFieldFocus],
  ['input', onFieldEdit],
  ['change', onFieldEdit],
]

export const vDismiss: Directive<HTMLElement, DismissValue> = {
  mounted(el, binding: DirectiveBinding<DismissValue>) {
    const kind: Kind = binding.modifiers.outside ? 'outside' : binding.modifiers.escape ? 'escape' : 'dialog'
    const layer: Layer = {
      el, ...unpack(binding.value), kind, openedAt: performance.now(), pressInside: false, wantsFocus: false,
      touched: new Map(), before: new WeakMap(), heldAtOpen: '',
      modal: kind === 'dialog' && drawsBox(el),
      opener: document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null,
    }
    if (layer.holds) layer.heldAtOpen = snapshot(layer.holds())
    layers.push(layer)
    noteUntouched(layer)
    // Capturing: a field that stops its events from bubbling still counts.
    for (const [name, handler] of EDITS) el.addEventListener(name, handler, true)
    if (layers.length === 1) listen(true)
    if (kind === 'dialog') {
      el.addEventListener('mousedown', onOverlayDown)
      el.addEventListener('click', onOverlayClick)
      layer.wantsFocus = !focusFirstField(el)
    }
    if (layer.modal) {
      describeDialog(el)
      if (layer.wantsFocus && !boxOf(el).contains(document.activeElement)) focusSafeControl(el)
      followTopDialog(topModal)
    }
  },
  updated(el, binding: DirectiveBinding<DismissValue>) {
    const layer = layerOf(el)
    if (!layer) return
    Object.assign(layer, unpack(binding.value))
    noteUntouched(layer)
    if (layer.wantsFocus) layer.wantsFocus = !focusFirstField(el)
  },
  unmounted(el) {
    const index = layers.findIndex((layer) => layer.el === el)
    const layer = layers[index]
    if (index >= 0 && layer === discarding) endDiscard()
    if (index >= 0) layers.splice(index, 1)
    if (layer?.modal) {
      followTopDialog(topModal)
      const lost = !document.activeElement || document.activeElement === document.body
      if (lost && layer.opener?.isConnected) layer.opener.focus()
    }
    if (!layers.length) listen(false)
    el.removeEventListener('mousedown', onOverlayDown)
    el.removeEventListener('click', onOverlayClick)
    for (const [name, handler] of EDITS) el.removeEventListener(name, handler, true)
  },
}

/**
 * Tells whether values outside a dialog's fields changed since they were filled: `mark()` when the dialog opens
 * (or its fields are loaded), `edited()` as its `unsaved`.
 */
export function trackEdits(read: () => unknown) {
  let marked = snapshot(read())
  return {
    mark() {
      marked = snapshot(read())
    },
    edited: () => snapshot(read()) !== marked,
  }
}
