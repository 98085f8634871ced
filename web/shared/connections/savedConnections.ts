// Saved connection profiles of the online service, one API object per profile type. Profiles
// hold what the view's connection form produced (`connectionData`); connecting uses the
// flattened profile, the name beside every key of `connectionData`.
import { ref } from 'vue'
import { apiClient, type ApiResult } from '@/services/apiClient'
import { latestRequest } from '../loads/latestRequest'

export type ConnectionType = 'ssh' | 'database' | 'redis'

export interface ConnectionProfile {
  id: string | number
  name: string
  connectionData: Record<string, unknown>
}

export interface SavedConnectionsApi {
  list(): Promise<ApiResult<unknown>>
  save(name: string, connectionData: Record<string, unknown>): Promise<ApiResult<unknown>>
  remove(id: string | number): Promise<ApiResult<unknown>>
}

export function savedConnectionsApi(type: ConnectionType): SavedConnectionsApi {
  return {
    list: () => apiClient.get(`/connections/type/${type}`),
    save: (name, connectionData) => apiClient.post('/connections', { type, name, connectionData }),
    remove: (id) => apiClient.del(`/connections/${encodeURIComponent(String(id))}`),
  }
}

/** The profile as the connection form would give it: `name` plus every key of `connectionData`. */
export function flattenProfile(profile: ConnectionProfile): Record<string, unknown> {
  return { ...(profile.connectionData ?? {}), name: profile.name }
}

/** Profiles of a `list` answer: its data when that is a list, else none. */
export function profilesOf(result: ApiResult<unknown>): ConnectionProfile[] {
  if (!result.ok || !Array.isArray(result.data)) return []
  return result.data.filter((item): item is ConnectionProfile => Boolean(item) && typeof item === 'object')
}

export const SAVED_TEXT = 'Bağlantı kaydedildi'
export const SAVE_FAILED_TEXT = 'Kaydedilemedi'
export const DELETED_TEXT = 'Silindi'
export const DELETE_FAILED_TEXT = 'Silinemedi'

/** Whether a text `save` or `remove` answered tells a failure (shown as one) or a success. */
export const outcomeKind = (text: string): 'ok' | 'err' => (text === SAVE_FAILED_TEXT || text === DELETE_FAILED_TEXT ? 'err' : 'ok')

/**
 * The list of one view: loaded on demand and again after every successful save or deletion.
 * `save` and `remove` answer the text the view shows.
 */
export function useSavedConnections(type: ConnectionType, api: SavedConnectionsApi = savedConnectionsApi(type)) {
  const profiles = ref<ConnectionProfile[]>([])
  // Loaded again after every change: the list shows the answer of its last load.
  const listLoad = latestRequest()

  async function load() {
    const request = listLoad.begin()
    const list = profilesOf(await api.list())
    if (request.current) profiles.value = list
  }

  async function save(name: string, connectionData: Record<string, unknown>, savedText = SAVED_TEXT): Promise<string> {
    const result = await api.save(name, connectionData)
    if (!result.ok) return SAVE_FAILED_TEXT
    await load()
    return savedText
  }

  async function remove(profile: ConnectionProfile): Promise<string> {
    const result = await api.remove(profile.id)
    if (!result.ok) return DELETE_FAILED_TEXT
    await load()
    return DELETED_TEXT
  }

  return { profiles, load, save, remove }
}
