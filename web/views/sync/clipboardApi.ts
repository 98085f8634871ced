// The clipboard pool on the service and the back end's clipboard commands, as the page calls
// them. Service calls answer an ApiResult and never throw; commands reject with the back end's
// error text (outside the shell, with the text saying so).
import { apiClient } from '@/services/apiClient'
import { syncStarted } from '@/shared/syncSession'

export type ClipKind = 'text' | 'image' | 'file'

export interface ClipItem {
  id: number
  deviceId: number
  deviceName?: string | null
  kind: ClipKind | string
  mime?: string | null
  fileName?: string | null
  size?: number | null
  hash?: string | null
  createdAt?: string | null
  text?: string | null
  textTruncated?: boolean | null
  blocks?: string[] | null
}

export interface ClipSettings {
  autoSend: boolean
  autoReceive: boolean
}

/** A `ClipboardRemoved` notice: one item by `id`, or `count` items of a device. */
export interface ClipRemoved {
  id?: number
  deviceId?: number
  count?: number
}

async function command<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  await syncStarted()
  const { invoke } = await import('@/platform')
  return invoke<T>(name, args)
}

const id = (value: number) => encodeURIComponent(String(value))

export const clipboardApi = {
  list(deviceId?: number | null, before?: number | null, limit = 100) {
    const query = new URLSearchParams()
    if (deviceId !== undefined && deviceId !== null) query.set('deviceId', String(deviceId))
    if (before !== undefined && before !== null) query.set('before', String(before))
    query.set('limit', String(limit))
    return apiClient.get<ClipItem[]>(`/sync/clipboard?${query}`)
  },
  get: (itemId: number) => apiClient.get<ClipItem>(`/sync/clipboard/${id(itemId)}`),
  remove: (itemId: number) => apiClient.del(`/sync/clipboard/${id(itemId)}`),
  clear: (deviceId?: number | null) =>
    apiClient.del(deviceId === undefined || deviceId === null ? '/sync/clipboard' : `/sync/clipboard?deviceId=${id(deviceId)}`),
  downloadPath: (itemId: number) => `/sync/clipboard/${id(itemId)}/download`,
  settings: () => command<ClipSettings>('clip_settings'),
  setSettings: (autoSend: boolean, autoReceive: boolean) => command<ClipSettings>('clip_set_settings', { autoSend, autoReceive }),
  start: () => command<null>('clip_start'),
  sendNow: () => command<ClipItem>('clip_send_now'),
  copy: (item: ClipItem) => command<null>('clip_copy', { item }),
  received: (item: ClipItem) => command<boolean>('clip_received', { item }),
}
