// The docked assistant panel's state (shared with the mobile navigation), the watcher that tells
// the user about replies that arrive while it is minimized, and the pill's drag gesture.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { useNotificationsStore } from '@/shared/stores/notifications'
import { useAssistantStore, type AssistantMessage } from './assistant'

export const REPLY_TITLE = 'Asistan cevap verdi'
export const REPLY_PREVIEW_LENGTH = 160
/** Horizontal movement that makes a press on the pill a drag. */
export const DRAG_THRESHOLD_PX = 4
/** Offset beyond which a released drag docks the pill (and the pill fades while dragged). */
export const DOCK_THRESHOLD_PX = 40

export const useAssistantPanelState = defineStore('assistantPanel', () => {
  const panelMin = ref(true)
  const unseen = ref(0)
  const docked = ref(false)
  const visible = computed(() => !panelMin.value)
  const store = useAssistantStore()

  function open() {
    panelMin.value = false
    unseen.value = 0
  }
  function minimize() {
    panelMin.value = true
  }
  function toggle() {
    if (panelMin.value) open()
    else minimize()
  }
  function dock(value = true) {
    docked.value = value
  }
  return { panelMin, unseen, docked, visible, store, open, minimize, toggle, dock }
})

/** The notification text of a reply: white space runs made one space, cut to 160 characters. */
export function replyPreview(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, REPLY_PREVIEW_LENGTH)
}

/**
 * Counts and announces each reply of a turn that arrives while the panel is minimized. Answers
 * a function that removes the watcher.
 */
export function watchReplies(): () => void {
  const store = useAssistantStore()
  const panel = useAssistantPanelState()
  const notifications = useNotificationsStore()
  // Synchronous, so a reply is seen while its turn still runs: a reopened conversation fills
  // the chat outside a turn and announces nothing.
  return watch(
    () => store.messages.length,
    (length, previous) => {
      if (length <= previous || !store.loading || !panel.panelMin) return
      const newest: AssistantMessage | undefined = store.messages[length - 1]
      if (!newest || newest.role !== 'assistant') return
      panel.unseen += 1
      notifications.add({
        kind: newest.error ? 'error' : 'info',
        title: REPLY_TITLE,
        message: replyPreview(newest.text),
        source: 'assistant',
      })
    },
    { flush: 'sync' },
  )
}

export type DragEnd = 'open' | 'dock' | 'none'

/** The pill's drag to the window edge: to the right only. */
export class PillDrag {
  private startX: number | null = null
  dragging = false
  offset = 0

  down(x: number) {
    this.startX = x
    this.dragging = false
    this.offset = 0
  }

  move(x: number) {
    if (this.startX === null) return
    const dx = x - this.startX
    if (!this.dragging && Math.abs(dx) > DRAG_THRESHOLD_PX) this.dragging = true
    if (this.dragging) this.offset = Math.max(0, dx)
  }

  /** What a release does: open the panel (a click), dock it (a long drag), or nothing. */
  up(): DragEnd {
    if (this.startX === null) return 'none'
    const end: DragEnd = !this.dragging ? 'open' : this.offset > DOCK_THRESHOLD_PX ? 'dock' : 'none'
    this.cancel()
    return end
  }

  cancel() {
    this.startX = null
    this.dragging = false
    this.offset = 0
  }

  get faded(): boolean {
    return this.offset > DOCK_THRESHOLD_PX
  }
}
