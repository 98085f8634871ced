// The connection to the service's watch-party hub. It reconnects on its own after 0, 2, 5, 10 and
// 30 seconds; a guest connects without an access token and is known by the room token it passes
// to `JoinRoom`.
import { HubConnectionBuilder, LogLevel } from '@microsoft/signalr'
import { SERVICE_ORIGIN } from '@/services/config'

export const WATCH_PARTY_HUB_PATH = '/hubs/watchparty'
export const RECONNECT_DELAYS_MS = [0, 2_000, 5_000, 10_000, 30_000]

/** What the store needs of a hub connection (the SignalR client, or a test's stand-in). */
export interface WatchPartyConnection {
  on(method: string, handler: (...args: any[]) => void): void
  onclose(handler: (error?: Error) => void): void
  onreconnecting(handler: (error?: Error) => void): void
  onreconnected(handler: (connectionId?: string) => void): void
  start(): Promise<void>
  stop(): Promise<void>
  invoke(method: string, ...args: unknown[]): Promise<unknown>
}

export function watchPartyHubUrl(accessToken: string | null, origin = SERVICE_ORIGIN): string {
  const base = origin + WATCH_PARTY_HUB_PATH
  return accessToken ? `${base}?access_token=${encodeURIComponent(accessToken)}` : base
}

export function buildWatchPartyHub(accessToken: string | null): WatchPartyConnection {
  return new HubConnectionBuilder()
    .withUrl(watchPartyHubUrl(accessToken), { withCredentials: false })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS)
    .configureLogging(LogLevel.Warning)
    .build()
}
