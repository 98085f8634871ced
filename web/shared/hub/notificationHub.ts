// The one connection to the service's notification hub. It follows the signed-in token: every
// call replaces the connection (after waiting for a start still under way), so two calls in a
// row end with one connection. Reconnects on its own after 0, 2, 5, 10 and 30 seconds, then
// closes; the session's 60-second check builds a new one. Each time it comes up the stores catch
// up on what it may have pushed while it was not.
// The hub client library loads with the first connection, not with the page.
import type { HubConnection, HubConnectionState } from '@microsoft/signalr'
import { useConnectivityStore } from '@/shared/stores/connectivity'
import { catchUpAfterConnect, wireNotificationHub } from '@/shared/hub/notificationHubMessages'
import { SERVICE_ORIGIN } from '@/services/config'

export const HUB_PATH = '/hubs/notifications'
export const RECONNECT_DELAYS_MS = [0, 2_000, 5_000, 10_000, 30_000]
const DISCONNECTED = 'Disconnected' as HubConnectionState.Disconnected

let connection: HubConnection | null = null
let connectionToken: string | null = null
let starting: Promise<void> | null = null

export function notificationHubUrl(token: string | null, origin = SERVICE_ORIGIN): string {
  const base = origin + HUB_PATH
  return token ? `${base}?access_token=${encodeURIComponent(token)}` : base
}

/** The current connection and the token it was built with. */
export function notificationHub(): { connection: HubConnection | null; token: string | null; starting: boolean } {
  return { connection, token: connectionToken, starting: starting !== null }
}

export function isHubDisconnected(): boolean {
  return !connection || connection.state === DISCONNECTED
}

async function replace(token: string | null): Promise<void> {
  if (starting) await starting.catch(() => {})
  const previous = connection
  connection = null
  if (previous) await previous.stop().catch(() => {})

  const connectivity = useConnectivityStore()
  connectionToken = token
  const { HubConnectionBuilder, LogLevel } = await import('@microsoft/signalr')
  const built = new HubConnectionBuilder()
    .withUrl(notificationHubUrl(token), { withCredentials: false })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS)
    .configureLogging(LogLevel.Warning)
    .build()
  wireNotificationHub(built)
  built.onclose(() => {
    if (connection === built) connectivity.setHub(false)
  })
  built.onreconnecting(() => {
    if (connection === built) connectivity.setHub(false)
  })
  built.onreconnected(() => {
    if (connection !== built) return
    connectivity.setHub(true)
    catchUpAfterConnect(token)
  })
  connection = built

  const start = built.start()
  starting = start
  try {
    await start
    if (connection === built) {
      connectivity.setHub(true)
      catchUpAfterConnect(token)
    }
  } catch {
    if (connection === built) connectivity.setHub(false)
  } finally {
    if (starting === start) starting = null
  }
}

let queue: Promise<void> = Promise.resolve()

/** Connects the hub with `token` (none: signed out), replacing any connection. Never throws. */
export function connectNotificationHub(token: string | null): Promise<void> {
  const next = queue.then(() => replace(token))
  queue = next.catch(() => {})
  return next
}

/** Stops the connection (tests, page end). */
export async function disconnectNotificationHub(): Promise<void> {
  await queue
  const previous = connection
  connection = null
  connectionToken = null
  if (previous) await previous.stop().catch(() => {})
}
