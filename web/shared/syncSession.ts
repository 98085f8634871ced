// Starting sync for the signed-in user. The back end keeps each account's sync data apart, and a
// start is what puts the account's data in use (moving the data of earlier versions under their
// owner first), so every start names the account: the one way to start it is `startSync`. Until
// the latest start is answered, what the back end holds may be nobody's, so readers of the sync
// configuration and the clipboard settings wait for it.
import { invoke, isShell } from '@/platform'
import { SERVICE_ORIGIN } from '@/services/config'
import { useAuthStore } from '@/shared/stores/auth'

let started: Promise<void> = Promise.resolve()

/**
 * The signed-in account as the back end's sync commands name it: each account on this computer
 * has its own sync device, folders and index. Null while the user is not known yet.
 */
export function syncAccount(): string | null {
  const id = useAuthStore().user?.id
  return id === undefined || id === null ? null : String(id)
}

/**
 * Starts the back end's sync engine for the signed-in user, or refreshes its ignore rules when it
 * runs. Nothing starts before the user is known: the session services start it once they are.
 * Resolves once the back end answered; a failure is logged, and the engine's status tells the rest.
 */
export function startSync(): Promise<void> {
  const token = useAuthStore().token
  const account = syncAccount()
  if (!isShell() || !token || account === null) return started
  started = invoke('sync_start', { token, api: SERVICE_ORIGIN, account }).then(
    () => undefined,
    (error: unknown) => console.error('sync_start', error),
  )
  return started
}

/** Resolves once the latest start was answered. */
export function syncStarted(): Promise<void> {
  return started
}
