// Signing out ends the page. Whatever the user's page started — a store, a closure, a timer, a
// chain of calls still on its way — would otherwise run on and take the session that is current
// when its next call leaves, which is the next user's. So the sign-out does only what must happen
// outside the page while the user's token still counts, and then loads the page afresh:
// 1. every member joined with `joinSignOut` ends its work outside the page (a service session such
//    as mail, a file left half written), with the token still valid;
// 2. at the same time the back end ends every session of the user: database, Redis, SSH, SFTP,
//    voice, relay uploads, and those still opening (`app_end_sessions`); the sync engine stops.
//    Neither waits for the other: a job's own close of a session the back end ends anyway would
//    only keep the page longer;
// 3. the caller forgets the token and the account's stored values;
// 4. the page loads again on /home (`leavePage`), so nothing of the user's page runs on.
// Device-wide work runs in the back end and goes on; the page that loads shows it again.
import { invoke, isShell } from '@/platform'
import { forgetAccountStorage } from '@/services/accountStorage'
import { sessionEnded } from '@/services/session'

export { SESSION_ENDED, sessionTicket, type SessionEndedResult, type SessionTicket } from '@/services/session'

export type SignOutEnd = () => void | Promise<void>

/** The longest the sign-out waits for one member or for the back end before the page goes. */
export const SIGN_OUT_WAIT_MS = 800

const ends = new Map<string, SignOutEnd>()

/**
 * Joins the sign-out under `key` with work that must end outside the page before it goes, while
 * the user's token is still valid (a service-side session, a file half written); a later join
 * under the same key replaces the earlier one. Answers a function that leaves. State held in the
 * page needs no member: the page itself goes.
 */
export function joinSignOut(key: string, end: SignOutEnd): () => void {
  ends.set(key, end)
  return () => {
    if (ends.get(key) === end) ends.delete(key)
  }
}

function withinWait(work: () => unknown): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, SIGN_OUT_WAIT_MS)
    Promise.resolve()
      .then(work)
      .catch(() => {
        // the others still end
      })
      .finally(() => {
        clearTimeout(timer)
        resolve()
      })
  })
}

/** Steps 1 and 2: every member ends its work while the back end ends every session of the user. */
export async function endUserWork(): Promise<void> {
  const backEnd = isShell() ? [() => invoke('app_end_sessions'), () => invoke('sync_stop')] : []
  await Promise.all([...ends.values(), ...backEnd].map((end) => withinWait(end)))
}

/** Where the page goes once the user is signed out; a test replaces `load`. */
export const pageExit = {
  load(path: string): void {
    window.location.replace(path)
  },
}

/** Step 3's stored part and step 4: the account's stored values go, then the page loads anew on /home. */
export async function leavePage(): Promise<void> {
  try {
    await forgetAccountStorage()
  } catch {
    // the page goes all the same
  }
  pageExit.load('/home')
}

/** Whether a result is the failure given for an ended session. */
export function endedWithSession(result: { ok: boolean }): boolean {
  return !result.ok && (result as { error?: unknown }).error === sessionEnded().error
}
