// Latest request wins. A view that loads what a selection names (a folder, a key, a table, a
// page, a search text) starts each such load through one slot; an answer that comes back after a
// newer load started in the same slot, or after the slot was cancelled, is dropped. What is shown,
// and so what the next action targets, is always the answer for the last thing chosen. A ticket
// also ends with the sign-in session it was taken in, so an answer for the user who left never
// lands in front of the next one.
import { getCurrentScope, onScopeDispose } from 'vue'
import { sessionTicket } from '@/services/session'

export interface RequestTicket {
  /** True while no newer request started in the slot, the slot was not cancelled and the session lasts. */
  readonly current: boolean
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
export function latestRequest(): LatestRequest {
  let latest = 0
  const slot: LatestRequest = {
    begin() {
      const mine = ++latest
      const session = sessionTicket()
      return {
        get current() {
          return mine === latest && session.current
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
