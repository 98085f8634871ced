// Edits typed into a value's rows and not written yet, kept by the row's member (a list's
// position, a hash's field) instead of in the field itself: rows are drawn only while on screen,
// so a field scrolled away is gone, and the field drawn when its member comes back shows what
// was typed for that member.
import { shallowReactive } from 'vue'

export interface Draft {
  /** The member's value as read when the typing began. */
  shown: string
  text: string
  /** Taken to be written; shown until the write is done. */
  writing?: boolean
}

export function valueDrafts<K>() {
  const drafts = shallowReactive(new Map<K, Draft>())
  return {
    /** What the member's field shows: its draft, else the value read. */
    text: (member: K, stored: string) => drafts.get(member)?.text ?? stored,
    type(member: K, shown: string, text: string) {
      const draft = drafts.get(member)
      drafts.set(member, draft ? { ...draft, text } : { shown, text })
    },
    /** The draft to write, once: none while it is being written or when it is what was read. */
    take(member: K): Draft | undefined {
      const draft = drafts.get(member)
      if (!draft || draft.writing) return undefined
      if (draft.text === draft.shown) return void drafts.delete(member)
      drafts.set(member, { ...draft, writing: true })
      return draft
    },
    /** Ends the write of `sent`: a failed one stays a draft, as does what was typed meanwhile. */
    done(member: K, sent: Draft, failed: boolean) {
      const now = drafts.get(member)
      if (!now) return
      if (now.text !== sent.text) drafts.set(member, { shown: failed ? sent.shown : sent.text, text: now.text })
      else if (failed) drafts.set(member, sent)
      else drafts.delete(member)
    },
    get pending() {
      return drafts.size > 0
    },
    clear: () => drafts.clear(),
  }
}
