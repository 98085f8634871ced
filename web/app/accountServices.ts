// What the account and notification features give the frame: the signed-in session, the
// per-user services, the notification list and its panels.
import { defineAsyncComponent, markRaw } from 'vue'
import NotificationToasts from '@/views/notifications/NotificationToasts.vue'
import { frameServices, installFrameServices, type FrameAuth, type FrameNotifications } from '@/shared/frameServices'
import { startSessionServices } from './sessionServices'
import { useAuthStore } from '@/shared/stores/auth'
import { useNotificationsStore } from '@/shared/stores/notifications'

/** Installs the account services; call once the stores can be created (after Pinia). */
export function installAccountServices(): () => void {
  const auth = useAuthStore()
  const notifications = useNotificationsStore()
  const frameAuth: FrameAuth = {
    get isAuthenticated() {
      return auth.isAuthenticated
    },
    get user() {
      return auth.user
    },
    init: () => auth.init(),
    startSessionServices,
    setLocked: (reason) => auth.setLocked(reason),
    logout: () => auth.logout(),
  }
  const frameNotifications: FrameNotifications = {
    get unread() {
      return notifications.unread
    },
    hydrate: () => notifications.hydrate(),
    markAllRead: () => notifications.markAllRead(),
  }
  return installFrameServices({
    auth: frameAuth,
    notifications: frameNotifications,
    panels: {
      ...frameServices().panels,
      NotificationsPanel: markRaw(defineAsyncComponent(() => import('@/views/notifications/NotificationsPanel.vue'))),
      NotificationToasts: markRaw(NotificationToasts),
    },
  })
}
