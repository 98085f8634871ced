// Signing out forgets the user everywhere at once. Every store or view that holds a signed-in
// user's data joins here with one reset (empty its state, stop its queues, end its sessions and
// jobs); the auth store runs them all when the session ends.
//
// One rule covers answers that are still on their way: a request remembers the session it began
// in (`sessionTicket`), and its answer is used only while that session lasts. A session ends at
// sign-out and a new one begins at every sign-in, so an answer meant for user A can never land
// in front of user B.
import { readonly, ref } from 'vue'

export type SignOutReset = () => void | Promise<void>

const resets = new Map<string, SignOutReset>()
let epoch = 0
let controller = new AbortController()
const ended = ref(0)

/** How many sessions ended in this page: the frame drops the views it keeps when it changes. */
export const endedSessions = readonly(ended)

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

/** What a service call answers when the session it was sent in ended before its answer came. */
export const SESSION_ENDED = 'Oturum kapandı'

export interface SessionEndedResult {
  ok: false
  status: 0
  error: typeof SESSION_ENDED
}

/**
 * The result of a service call, or a failure when the session it was sent in ended meanwhile: the
 * caller's own failure path then keeps what the user who left was shown from coming back.
 */
export async function resultInSession<T extends { ok: boolean }>(request: Promise<T>): Promise<T | SessionEndedResult> {
  const session = sessionTicket()
  const answer = await request
  return session.current ? answer : { ok: false, status: 0, error: SESSION_ENDED }
}

/** Whether a result is the failure `resultInSession` gives for an ended session. */
export function endedWithSession(result: { ok: boolean }): boolean {
  return !result.ok && (result as { error?: unknown }).error === SESSION_ENDED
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
  ended.value += 1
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
