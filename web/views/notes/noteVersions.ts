// The same note may be open on two computers. The service keeps whatever was written last, whole,
// so a save is built on the note as it stands now, never on the copy the editor or viewer loaded:
// a tick goes onto the current text, and an edit over a text changed elsewhere is the user's call.
import { isEncrypted } from './noteCrypto'
import { contentLines, toggleChecklistLine, type ContentLine, type Note } from './noteRules'

type Written = Pick<Note, 'title' | 'content' | 'color' | 'updatedAt'>

/**
 * Whether the note was saved elsewhere since `base` was loaded: it was written again and what it
 * says differs (a pin or a move elsewhere changes none of its words).
 */
export function changedElsewhere(base: Written, now: Written): boolean {
  if (base.updatedAt === now.updatedAt) return false
  return base.title !== now.title || (base.content ?? '') !== (now.content ?? '') || base.color !== now.color
}

const boxes = (content: string) =>
  contentLines(content).filter((line): line is Extract<ContentLine, { kind: 'check' }> => line.kind === 'check')

export type TickOutcome =
  /** The current text with the box set as the user asked. */
  | { content: string }
  /** The box already stands as the user asked (ticked elsewhere too): nothing to write. */
  | { already: true }
  /** The box's line is gone or reworded in the current text (or the note is now encrypted). */
  | { gone: true }

/**
 * A click on the box of line `index` of `seen` (the text the viewer shows), applied to `current`
 * (the note as the service holds it now). The click asks for the other state than the one shown;
 * the box is found again in the current text by its words, as the same occurrence of them, since
 * lines may have been added or removed around it. Only that line changes.
 */
export function tickOnCurrent(seen: string, index: number, current: string): TickOutcome {
  if (isEncrypted(current)) return { gone: true }
  const clicked = boxes(seen).find((box) => box.index === index)
  if (!clicked) return { gone: true }
  const occurrence = boxes(seen).filter((box) => box.text === clicked.text && box.index < index).length
  const target = boxes(current).filter((box) => box.text === clicked.text)[occurrence]
  if (!target) return { gone: true }
  const wanted = !clicked.checked
  if (target.checked === wanted) return { already: true }
  return { content: toggleChecklistLine(current, target.index) }
}

/** The title of the copy that keeps this computer's text beside the other one. */
export function copyTitle(title: string): string {
  return title.trim() ? `${title} (kopya)` : 'Kopya'
}
