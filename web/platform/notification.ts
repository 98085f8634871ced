// Desktop notifications (plug-in "notification"). The desktop grants permission without asking.
import { invoke } from './ipc'

export type Permission = 'granted' | 'denied' | 'default'

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted')
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>('plugin:notification|request_permission')
}

export async function sendNotification(notification: { title: string; body?: string }): Promise<void> {
  await invoke('plugin:notification|notify', { title: notification.title, body: notification.body ?? '' })
}
