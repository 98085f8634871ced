// Which sign-in session the page is in. A session begins at every sign-in and ends at sign-out;
// a request remembers the session it began in (`sessionTicket`), and what it brings back counts
// only while that session lasts. The REST client holds every answer to this rule, so an answer
// meant for user A can never land in front of user B, whichever view asked.

/** The session a request begins in. */
export interface SessionTicket {
  /** True while the session the ticket was taken in lasts. */
  readonly current: boolean
  /** Aborted when that session ends. */
  readonly signal: AbortSignal
}

/** What a service call answers when the session it was sent in ended before its answer came. */
export const SESSION_ENDED = 'Oturum kapandı'

export interface SessionEndedResult {
  ok: false
  status: 0
  error: typeof SESSION_ENDED
}

let epoch = 0
let controller = new AbortController()

export function sessionTicket(): SessionTicket {
  const taken = epoch
  const { signal } = controller
  return {
    get current() {
      return taken === epoch
    },
    signal,
  }
}

/** Ends the session in which every ticket so far was taken. */
export function nextSession(): void {
  epoch += 1
  controller.abort()
  controller = new AbortController()
}

export function sessionEnded(): SessionEndedResult {
  return { ok: false, status: 0, error: SESSION_ENDED }
}
