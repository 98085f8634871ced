// Latest request wins. A view that loads what a selection names (a folder, a key, a table, a
// page, a search text) starts each such load through one slot; an answer that comes back after a
// newer load started in the same slot, or after the slot was cancelled, is dropped. What is shown,
// and so what the next action targets, is always the answer for the last thing chosen. A ticket
// also ends with the sign-in session it was taken in, so an answer for the user who left never
// lands in front of the next one.
// A slot that fills fields the user types into is given `untouched`, what those fields hold: an
// answer then fills them only while they still hold what they held when its request began. What
// the user typed is never replaced by an answer, however late it comes.
import { getCurrentScope, onScopeDispose } from 'vue'
import { sessionTicket } from '@/services/session'

export interface RequestTicket {
  /**
   * True while no newer request started in the slot, the slot was not cancelled, the session lasts
   * and the fields the slot fills were not edited since the request began.
   */
  readonly current: boolean
}

export interface SlotOptions {
  /** What the fields the answers fill hold now (compared by value). */
  untouched?: () => unknown
}

export interface LatestRequest {
  /** Starts a request: every ticket handed out before stops being current. */
  begin(): RequestTicket
  /** Drops every request in flight (the selection went away, the dialog closed). */
  cancel(): void
}

/**
 * One slot of requests. Made inside a component's setup or a store, the slot is cancelled when
 * that scope ends, so answers arriving after the view is gone are dropped too.
 */
export function latestRequest(options: SlotOptions = {}): LatestRequest {
  let latest = 0
  const { untouched } = options
  const fields = () => (untouched ? JSON.stringify(untouched()) : '')
  const slot: LatestRequest = {
    begin() {
      const mine = ++latest
      const session = sessionTicket()
      const began = fields()
      return {
        get current() {
          return mine === latest && session.current && fields() === began
        },
      }
    },
    cancel() {
      latest++
    },
  }
  if (getCurrentScope()) onScopeDispose(slot.cancel)
  return slot
}
