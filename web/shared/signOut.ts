// Signing out forgets the user everywhere at once. Every store or view that holds a signed-in
// user's data joins here with one reset (empty its state, stop its queues, end its sessions and
// jobs); the auth store runs them all when the session ends.
//
// One rule covers answers that are still on their way: a request remembers the session it began
// in (`sessionTicket`), and its answer is used only while that session lasts. A session ends at
// sign-out and a new one begins at every sign-in, so an answer meant for user A can never land
// in front of user B.

export type SignOutReset = () => void | Promise<void>

const resets = new Map<string, SignOutReset>()
let epoch = 0
let controller = new AbortController()

/**
 * Joins the sign-out under `key`; a later join under the same key replaces the earlier one (a
 * store created again, a view mounted again). Answers a function that leaves.
 */
export function joinSignOut(key: string, reset: SignOutReset): () => void {
  resets.set(key, reset)
  return () => {
    if (resets.get(key) === reset) resets.delete(key)
  }
}

/** The session a request begins in. */
export interface SessionTicket {
  /** True while the session the ticket was taken in lasts. */
  readonly current: boolean
  /** Aborted when that session ends. */
  readonly signal: AbortSignal
}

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

function nextSession(): void {
  epoch += 1
  controller.abort()
  controller = new AbortController()
}

/** A user signed in: answers to requests of before are no longer theirs to show. */
export function beginSession(): void {
  nextSession()
}

/**
 * The user signed out: every answer still on its way is dropped and every member resets. A reset
 * that fails does not keep the others from running.
 */
export async function endSession(): Promise<void> {
  nextSession()
  await Promise.all(
    [...resets.values()].map(async (reset) => {
      try {
        await reset()
      } catch {
        // the others still forget the user
      }
    }),
  )
}
