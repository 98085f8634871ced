// The back end keeps each account's sync data apart, and the sync start that the session services
// make once the user is known is what puts the signed-in account's data in use (moving the data
// of earlier versions under their owner first). Until it is answered, what the back end holds
// may be nobody's, so readers of the sync configuration and the clipboard settings wait for it.
let started: Promise<void> = Promise.resolve()

/** Records the start in flight; its failure is the engine's own business. */
export function syncStarting(start: Promise<unknown>): void {
  started = start.then(
    () => undefined,
    () => undefined,
  )
}

/** Resolves once the latest start was answered. */
export function syncStarted(): Promise<void> {
  return started
}
