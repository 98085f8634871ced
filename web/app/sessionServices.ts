// The services that follow the signed-in session: loading the friends store, the back end's sync
// engine and clipboard watcher, and the notification hub. A watcher on (ready, token) starts and stops
// them; a separate check every 60 seconds rebuilds a missing or disconnected hub. The back end keeps
// each account's sync device apart, so sync and the clipboard start only once the user is known.
import { watch } from 'vue'
import { invoke, isShell } from '@/platform'
import { connectNotificationHub, isHubDisconnected, notificationHub } from '@/shared/hub/notificationHub'
import { friendsHooks } from '@/shared/featureSeams'
import { useAuthStore } from '@/shared/stores/auth'
import { startSync } from '@/shared/syncSession'

export const HUB_CHECK_MS = 60_000

function command(name: string, args?: Record<string, unknown>): Promise<unknown> {
  if (!isShell()) return Promise.resolve()
  return invoke(name, args).catch(() => {})
}

let installed = false

export function startSessionServices(): void {
  if (installed) return
  installed = true
  const auth = useAuthStore()
  watch(
    () => [auth.ready, auth.token] as const,
    ([ready, token]) => {
      if (!ready) return
      if (token) friendsHooks().loadAll()
      const hub = notificationHub()
      if (!hub.connection || hub.token !== token) void connectNotificationHub(token)
    },
    { immediate: true },
  )
  watch(
    () => [auth.ready, auth.token, auth.user?.id] as const,
    ([ready, token, account]) => {
      if (!ready) return
      if (!token) {
        // The stores forget the user through the sign-out itself (shared/signOut).
        command('sync_stop')
      } else if (account !== undefined && account !== null) {
        void startSync()
        command('clip_start')
      }
    },
    { immediate: true },
  )
  setInterval(() => {
    if (!auth.ready || notificationHub().starting || !isHubDisconnected()) return
    void connectNotificationHub(auth.token)
  }, HUB_CHECK_MS)
}

/** Lets a test install the services again. */
export function resetSessionServices(): void {
  installed = false
}
