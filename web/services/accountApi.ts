// The account service under /auth/: profile, avatar, password, e-mail, account deletion,
// activity, signed-in devices and two-factor authentication.
import { apiClient } from './apiClient'
import { API_BASE } from './config'

export interface ProfileUpdate {
  username: string
  bio: string
  isProfilePublic: boolean
  allowGroupInvites: boolean
  allowWorkspaceInvites: boolean
}

const session = (id: number | string) => `/auth/sessions/${encodeURIComponent(String(id))}`

export const accountApi = {
  me: <T = unknown>() => apiClient.get<T>('/auth/me'),
  update: <T = unknown>(profile: ProfileUpdate) => apiClient.put<T>('/auth/profile', profile),
  publicProfile: <T = unknown>(username: string) => apiClient.get<T>(`/auth/profile/${encodeURIComponent(username)}`),
  activity: <T = unknown>(page = 1, pageSize = 30) => apiClient.get<T>(`/auth/activity?page=${page}&pageSize=${pageSize}`),
  uploadAvatar: <T = unknown>(file: File) => {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload<T>('/auth/avatar', form)
  },
  deleteAvatar: () => apiClient.del('/auth/avatar'),
  avatarUrl: (fileId?: string | null) => (fileId ? `${API_BASE}/auth/avatar/${encodeURIComponent(fileId)}` : ''),
  changePassword: (currentPassword: string, newPassword: string) =>
    apiClient.post('/auth/change-password', { currentPassword, newPassword }),
  changeEmail: <T = unknown>(newEmail: string, password: string) => apiClient.put<T>('/auth/email', { newEmail, password }),
  deleteAccount: (password: string, code?: string) =>
    apiClient.post('/auth/delete-account', code ? { password, code } : { password }),
  sessions: <T = unknown>() => apiClient.get<T>('/auth/sessions'),
  revokeSession: (id: number | string) => apiClient.post(`${session(id)}/revoke`),
  freezeSession: (id: number | string) => apiClient.post(`${session(id)}/freeze`),
  unfreezeSession: (id: number | string) => apiClient.post(`${session(id)}/unfreeze`),
  deleteSession: (id: number | string) => apiClient.del(session(id)),
  revokeOtherSessions: () => apiClient.post('/auth/sessions/revoke-others'),
  twoFactor: <T = unknown>() => apiClient.get<T>('/auth/2fa'),
  twoFactorSetup: <T = unknown>() => apiClient.post<T>('/auth/2fa/setup'),
  twoFactorEnable: <T = unknown>(code: string) => apiClient.post<T>('/auth/2fa/enable', { code }),
  twoFactorDisable: (password: string, code: string) => apiClient.post('/auth/2fa/disable', { password, code }),
  twoFactorRecoveryCodes: <T = unknown>(code: string) => apiClient.post<T>('/auth/2fa/recovery-codes', { code }),
}
