// The game-project manager of the service under /gamemanager/. Every answer carries its payload
// in `data` and a text in `message` (both inside the REST client's `data`).
import { apiClient } from '@/services/apiClient'
import { API_BASE } from '@/services/config'

export interface Answer<T> {
  data?: T
  message?: string
}

const P = (id: number | string) => `/gamemanager/projects/${encodeURIComponent(String(id))}`
const sub = (id: number | string, name: string, childId?: number | string) =>
  childId === undefined ? `${P(id)}/${name}` : `${P(id)}/${name}/${encodeURIComponent(String(childId))}`

type Body = Record<string, unknown>

export const gameManagerApi = {
  projects: <T = unknown>() => apiClient.get<Answer<T>>('/gamemanager/projects'),
  project: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(P(id)),
  create: <T = unknown>(body: { name: string; description?: string; domain?: string }) =>
    apiClient.post<Answer<T>>('/gamemanager/projects', body),
  update: <T = unknown>(id: number | string, body: Body) => apiClient.put<Answer<T>>(P(id), body),
  remove: (id: number | string) => apiClient.del<Answer<unknown>>(P(id)),
  regenerateKey: <T = unknown>(id: number | string) => apiClient.post<Answer<T>>(`${P(id)}/regenerate-key`),
  setLanguages: (id: number | string, languages: string[]) => apiClient.put<Answer<unknown>>(`${P(id)}/languages`, { languages }),
  setPlatforms: (id: number | string, platforms: string[]) => apiClient.put<Answer<unknown>>(`${P(id)}/platforms`, { platforms }),
  members: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(sub(id, 'members')),
  availableFriends: <T = unknown>(id: number | string, search?: string) =>
    apiClient.get<Answer<T>>(`${P(id)}/available-friends${search ? `?search=${encodeURIComponent(search)}` : ''}`),
  addMember: (id: number | string, body: Body) => apiClient.post<Answer<unknown>>(sub(id, 'members'), body),
  updateMember: (id: number | string, memberId: number | string, body: Body) =>
    apiClient.put<Answer<unknown>>(sub(id, 'members', memberId), body),
  removeMember: (id: number | string, memberId: number | string) => apiClient.del<Answer<unknown>>(sub(id, 'members', memberId)),

  versions: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(sub(id, 'versions')),
  createVersion: (id: number | string, body: { platform: string; versions: unknown[] }) =>
    apiClient.post<Answer<unknown>>(sub(id, 'versions'), body),
  updateVersion: (id: number | string, setId: number | string, versions: unknown[]) =>
    apiClient.put<Answer<unknown>>(sub(id, 'versions', setId), { versions }),
  deleteVersion: (id: number | string, setId: number | string) => apiClient.del<Answer<unknown>>(sub(id, 'versions', setId)),
  errors: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(sub(id, 'errors')),
  createError: (id: number | string, body: Body) => apiClient.post<Answer<unknown>>(sub(id, 'errors'), body),
  updateError: (id: number | string, errorId: number | string, body: Body) =>
    apiClient.put<Answer<unknown>>(sub(id, 'errors', errorId), body),
  deleteError: (id: number | string, errorId: number | string) => apiClient.del<Answer<unknown>>(sub(id, 'errors', errorId)),
  warnings: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(sub(id, 'warnings')),
  createWarning: (id: number | string, body: Body) => apiClient.post<Answer<unknown>>(sub(id, 'warnings'), body),
  updateWarning: (id: number | string, warningId: number | string, body: Body) =>
    apiClient.put<Answer<unknown>>(sub(id, 'warnings', warningId), body),
  deleteWarning: (id: number | string, warningId: number | string) =>
    apiClient.del<Answer<unknown>>(sub(id, 'warnings', warningId)),
  maintenance: <T = unknown>(id: number | string) => apiClient.get<Answer<T>>(sub(id, 'maintenance')),
  setMaintenance: (id: number | string, body: Body) => apiClient.put<Answer<unknown>>(sub(id, 'maintenance'), body),

  /**
   * The address a game client calls: the parameters in the given order, every value
   * percent-encoded (a quote included, so the address is safe inside a single-quoted shell
   * word).
   */
  publicUrl: (endpoint: string, parameters: Array<[string, string]>) =>
    `${API_BASE}/gamemanager/${encodeURIComponent(endpoint)}?${new URLSearchParams(parameters).toString()}`,
}
