// The paste a middle click makes. On X11 a middle click (or a press of the scroll wheel) pastes
// the text selected last, never the clipboard: WebKitGTK inserts that text into an editable field
// by itself, yet hands the page's paste event the clipboard's formats. WebKit pastes in the same
// task in which it handed the page the button's release, so a paste seen before the next task
// (and before any key) comes from the middle click.
import { invoke, isShell } from '@/platform'

const MIDDLE_BUTTON = 1

let middleReleased = false

function forget() {
  middleReleased = false
}

if (typeof window !== 'undefined') {
  window.addEventListener(
    'mouseup',
    (event) => {
      if (event.button !== MIDDLE_BUTTON) return
      middleReleased = true
      setTimeout(forget)
    },
    true,
  )
  window.addEventListener('keydown', forget, true)
  window.addEventListener('mousedown', forget, true)
}

/** Whether the paste under way is a middle click's. */
export function isMiddleClickPaste(): boolean {
  return middleReleased
}

/** The text selected last in any program, which a middle click pastes; empty when none. */
export async function selectedText(): Promise<string> {
  if (!isShell()) return ''
  return (await invoke<string | null>('clip_read_selection')) ?? ''
}
