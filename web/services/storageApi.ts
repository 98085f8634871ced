// The user's files on the service: folders, files, uploads, trash, quota, previews and link shares.
import { apiClient, type ProgressCallback, type ServiceClient } from '@/services/apiClient'
import { API_BASE } from '@/services/config'
import { tokenStore } from '@/services/tokenStore'

export interface StorageItem {
  type: 'folder' | 'file'
  id: number | string
  name: string
  fileId?: string
  size?: number
  fileSize?: number
  contentType?: string
  createdAt?: string
}

export interface StorageFolder {
  id: number
  name: string
  parentId: number | null
  createdAt?: string
}

export interface Crumb {
  id: number
  name: string
}

export interface StorageQuota {
  usedBytes: number
  totalBytes: number
  usedPercentage: number
  folderCount: number
  fileCount: number
}

export interface TrashItem {
  type: 'folder' | 'file'
  id: number | string
  name: string
  deletedAt: string
}

const seg = (value: string | number) => encodeURIComponent(String(value))

export const storageApi = {
  items: (folderId?: number | null) =>
    apiClient.get<{ items?: StorageItem[]; breadcrumb?: Crumb[] }>(
      folderId === undefined || folderId === null ? '/storage/items' : `/storage/items?folderId=${seg(folderId)}`,
    ),
  allFolders: () => apiClient.get<StorageFolder[]>('/storage/folders/all'),
  search: (query: string, limit = 20) => apiClient.get(`/storage/search?q=${encodeURIComponent(query)}&limit=${limit}`),
  createFolder: (name: string, parentId?: number | null) =>
    apiClient.post('/storage/folders', parentId === undefined || parentId === null ? { name } : { name, parentId }),
  renameFolder: (id: number | string, newName: string) => apiClient.put(`/storage/folders/${seg(id)}/rename`, { newName }),
  deleteFolder: (id: number | string) => apiClient.del(`/storage/folders/${seg(id)}`),
  renameFile: (fileId: string, newName: string) => apiClient.put(`/storage/files/${seg(fileId)}/rename`, { newName }),
  deleteFile: (fileId: string) => apiClient.del(`/storage/files/${seg(fileId)}`),
  /** `client`: a batch's client sharing one read of the token (`apiClient.sharingOneToken`). */
  upload: (file: File, folderId?: number | null, onProgress?: ProgressCallback, signal?: AbortSignal, client: ServiceClient = apiClient) => {
    const form = new FormData()
    form.append('file', file)
    const path = folderId === undefined || folderId === null ? '/storage/upload' : `/storage/upload?folderId=${seg(folderId)}`
    return client.upload(path, form, 'POST', onProgress, signal)
  },
  quota: () => apiClient.get<StorageQuota>('/storage/quota'),
  fileInfo: (fileId: string) => apiClient.get(`/storage/files/${seg(fileId)}/info`),
  downloadBlob: (fileId: string) => apiClient.getBlob(`/storage/download/${seg(fileId)}`),
  viewText: (fileId: string) => apiClient.getBlob(`/storage/view/${seg(fileId)}`),
  /** What the service says of a file now, asked the way `viewText` asks but without its bytes. */
  checkView: (fileId: string) => apiClient.checkFile(`/storage/view/${seg(fileId)}`),
  /** For media elements, which send no headers: the token travels in the query. */
  previewSrc: async (fileId: string) =>
    `${API_BASE}/storage/preview/${seg(fileId)}?token=${encodeURIComponent((await tokenStore.get()) ?? '')}`,
  createShare: (id: number | string, password?: string, expiresAt?: string) =>
    apiClient.post<ShareAnswer>(`/storage/files/${seg(id)}/share`, {
      ...(password ? { password } : {}),
      ...(expiresAt ? { expiresAt } : {}),
    }),
  trashItems: () => apiClient.get<{ items?: TrashItem[] }>('/storage/trash'),
  restore: (type: 'folder' | 'file', id: number | string) => apiClient.post('/storage/trash/restore', { type, id }),
  purge: (type: 'folder' | 'file', id: number | string) => apiClient.del(`/storage/trash/${seg(type)}/${seg(id)}`),
}

export interface ShareAnswer {
  share?: { url?: string; shareUrl?: string }
  shareUrl?: string
  url?: string
}
