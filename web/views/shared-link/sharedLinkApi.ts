// Public links: storage share links (/share/<code>, maybe with a password) and file-drop links
// (/d/<id>). Codes come from the address bar, so each is encoded wherever it enters a URL.
import { apiClient } from '@/services/apiClient'
import { API_BASE } from '@/services/config'

export interface LinkInfo {
  fileName: string
  fileSize: number
  contentType?: string | null
  hasPassword?: boolean
  downloadCount?: number | null
}

const serviceOrigin = () => API_BASE.replace(/\/api\/?$/, '')
const seg = (value: string) => encodeURIComponent(value)

export const sharedLinkApi = {
  shareInfo: (code: string) => apiClient.get<LinkInfo>(`/share/${seg(code)}/info`),
  shareVerify: (code: string, password: string) => apiClient.post<{ token?: string; error?: string }>(`/share/${seg(code)}/verify`, { password }),
  shareDownloadUrl: (code: string, token?: string | null) =>
    `${serviceOrigin()}/share/${seg(code)}/download${token ? `?token=${encodeURIComponent(token)}` : ''}`,
  shareLink: (code: string) => `${serviceOrigin()}/share/${seg(code)}`,
  fileInfo: (id: string) => apiClient.get<LinkInfo>(`/files/${seg(id)}/info`),
  fileDownloadUrl: (id: string) => `${API_BASE}/files/download/${seg(id)}`,
}
