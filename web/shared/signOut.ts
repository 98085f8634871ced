// Signing out forgets the user everywhere at once, by default:
// - every Pinia store goes back to the state it was created with (stores/forgetStores.ts), unless
//   it is on the short device-wide list there;
// - every value a module keeps outside a store is made with `sessionRef` or `sessionState`, which
//   go back to their first value;
// - everything kept on the device for the account goes (services/accountStorage.ts);
// - every answer still on its way is dropped: the REST client holds each answer to a request made
//   with the user's token to the session it was asked in (services/session.ts), and a
//   `latestRequest` slot's tickets end with the session.
// What state alone cannot say — stopping queues, timers, hubs and back-end sessions — a store or
// view adds with `joinSignOut`: the resets start first, the state is forgotten right after and
// once more when every reset has ended.
import { getCurrentScope, onScopeDispose, readonly, reactive, ref, shallowRef, type ShallowRef } from 'vue'
import { forgetAccountStorage } from '@/services/accountStorage'
import { nextSession, sessionEnded, sessionTicket, type SessionEndedResult } from '@/services/session'

export { SESSION_ENDED, sessionTicket, type SessionEndedResult, type SessionTicket } from '@/services/session'

export type SignOutReset = () => void | Promise<void>

const resets = new Map<string, SignOutReset>()
const forgets = new Map<string, () => void>()
const ended = ref(0)

/** How many sessions ended in this page: the frame drops the views it keeps when it changes. */
export const endedSessions = readonly(ended)

/**
 * Joins the sign-out under `key` with work that state alone does not stop (a queue, a timer, a
 * back-end session); a later join under the same key replaces the earlier one (a store created
 * again, a view mounted again). Answers a function that leaves.
 */
export function joinSignOut(key: string, reset: SignOutReset): () => void {
  resets.set(key, reset)
  return () => {
    if (resets.get(key) === reset) resets.delete(key)
  }
}

/**
 * Forgets state at every sign-out, after the resets have started and again once they have ended.
 * The stores and `sessionRef`/`sessionState` use it; answers a function that leaves.
 */
export function forgetAtSignOut(key: string, forget: () => void): () => void {
  forgets.set(key, forget)
  return () => {
    if (forgets.get(key) === forget) forgets.delete(key)
  }
}

let unnamed = 0

// Made inside a component or another scope, the value stops being forgotten when the scope ends.
function forgetWhileNeeded(forget: () => void): void {
  const leave = forgetAtSignOut(`value:${++unnamed}`, forget)
  if (getCurrentScope()) onScopeDispose(leave)
}

/**
 * A value of the signed-in user kept outside a store (a module's cache, a frame component's
 * results), replaced whole when it changes: `initial()` again at every sign-out.
 */
export function sessionRef<T>(initial: () => T): ShallowRef<T> {
  const value = shallowRef(initial())
  forgetWhileNeeded(() => {
    value.value = initial()
  })
  return value
}

/** A reactive list or record of the signed-in user kept outside a store, emptied in place at every sign-out. */
export function sessionState<T extends object>(initial: () => T): T {
  const state = reactive(initial()) as T
  forgetWhileNeeded(() => {
    const fresh = initial()
    if (Array.isArray(state)) state.splice(0, state.length, ...(fresh as unknown[]))
    else {
      for (const key of Object.keys(state)) delete (state as Record<string, unknown>)[key]
      Object.assign(state, fresh)
    }
  })
  return state
}

/**
 * The result of a call that does not go through the REST client (a back-end command), or a
 * failure when the session it was sent in ended meanwhile.
 */
export async function resultInSession<T extends { ok: boolean }>(request: Promise<T>): Promise<T | SessionEndedResult> {
  const session = sessionTicket()
  const answer = await request
  return session.current ? answer : sessionEnded()
}

/** Whether a result is the failure given for an ended session. */
export function endedWithSession(result: { ok: boolean }): boolean {
  return !result.ok && (result as { error?: unknown }).error === sessionEnded().error
}

/** A user signed in: answers to requests of before are no longer theirs to show. */
export function beginSession(): void {
  nextSession()
}

function forgetAll(): void {
  for (const forget of forgets.values()) {
    try {
      forget()
    } catch {
      // the others still forget the user
    }
  }
}

/**
 * The user signed out: every answer still on its way is dropped, every member resets and every
 * state is forgotten. A reset that fails does not keep the others from running.
 */
export async function endSession(): Promise<void> {
  nextSession()
  ended.value += 1
  const running = [...resets.values()].map(async (reset) => {
    try {
      await reset()
    } catch {
      // the others still forget the user
    }
  })
  // What is shown goes at once; a reset still stopping its work may touch state on its way out.
  forgetAll()
  // The device's copies go in the background (local storage at once): the sign-out does not wait
  // for the store files to be written.
  void forgetAccountStorage()
  await Promise.all(running)
  forgetAll()
}
