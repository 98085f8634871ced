// Edits typed into a value's rows and not written yet, kept by the row's member (a list's
// position, a hash's field) instead of in the field itself: rows are drawn only while on screen,
// so a field scrolled away is gone, and the field drawn when its member comes back shows what
// was typed for that member.
import { shallowReactive } from 'vue'

export interface Draft {
  /** The member's value as read when the typing began. */
  shown: string
  text: string
}

export function valueDrafts<K>() {
  const drafts = shallowReactive(new Map<K, Draft>())
  return {
    /** What the member's field shows: its draft, else the value read. */
    text: (member: K, stored: string) => drafts.get(member)?.text ?? stored,
    type(member: K, shown: string, text: string) {
      drafts.set(member, { shown: drafts.get(member)?.shown ?? shown, text })
    },
    /** The draft to write, taken out so that it is written once; none when it is what was read. */
    take(member: K): Draft | undefined {
      const draft = drafts.get(member)
      drafts.delete(member)
      return draft && draft.text !== draft.shown ? draft : undefined
    },
    /** Puts back a draft whose write failed, unless the member was typed into again meanwhile. */
    restore(member: K, draft: Draft) {
      if (!drafts.has(member)) drafts.set(member, draft)
    },
    get pending() {
      return drafts.size > 0
    },
    clear: () => drafts.clear(),
  }
}
