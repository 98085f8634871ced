// Storage items shared with friends: sharing, the access list of an item, and the shares made to
// the user with browsing, adding and deleting inside shared folders.
import { apiClient } from '@/services/apiClient'
import { friendsApi } from '@/services/friendsApi'

export type ItemType = 'file' | 'folder'

/** One friend as the share picker reads it. */
export interface FriendEntry {
  friendId: number
  username: string
  isOnline?: boolean
}

export interface Permissions {
  canView: boolean
  canDownload: boolean
  canAdd: boolean
  canDelete: boolean
}

export interface ShareCreate extends Permissions {
  itemType: ItemType
  fileId?: number | string
  folderId?: number | string
  friendIds: number[]
  syncMode?: 'ro' | 'rw'
}

export interface AccessEntry extends Permissions {
  shareId: number
  username: string
}

export interface IncomingShare {
  id: number
  ownerId: number
  ownerUsername: string
  ownerBadge?: string | null
  itemType: ItemType
  itemName: string
  fileId?: string | null
  fileSize?: number | null
  contentType?: string | null
  canDownload: boolean
  canAdd: boolean
  canDelete: boolean
}

/** A folder below a shared folder; `parentId` is null for those directly in it. */
export interface SharedFolderRow {
  id: number
  name: string
  parentId: number | null
}

export interface ShareEntry {
  type: ItemType
  id: number
  name: string
  fileId?: string | null
  size?: number | null
  contentType?: string | null
}

const seg = (value: string | number) => encodeURIComponent(String(value))
const subQuery = (subFolderId?: number | null) => (subFolderId === undefined || subFolderId === null ? '' : `?subFolderId=${seg(subFolderId)}`)

export const friendSharesApi = {
  friends: () => friendsApi.list(),
  alreadyShared: (itemType: ItemType, id: number | string) =>
    apiClient.get<{ sharedFriendIds?: number[] }>(
      `/friend-shares/already-shared?itemType=${seg(itemType)}&${itemType === 'file' ? 'fileId' : 'folderId'}=${seg(id)}`,
    ),
  create: (body: ShareCreate) => apiClient.post<{ success?: boolean; error?: string }>('/friend-shares', body),
  accessList: (itemType: ItemType, id: number | string) =>
    apiClient.get<{ accessList?: AccessEntry[] }>(`/friend-shares/access/${seg(itemType)}/${seg(id)}`),
  updatePermissions: (shareId: number, permissions: Permissions) =>
    apiClient.put(`/friend-shares/${seg(shareId)}/permissions`, permissions),
  revoke: (shareId: number) => apiClient.del(`/friend-shares/${seg(shareId)}`),
  sharedWithMe: (includeHidden = false) =>
    apiClient.get<{ shares?: IncomingShare[] }>(`/friend-shares/shared-with-me?includeHidden=${includeHidden ? 'true' : 'false'}`),
  shareContents: (shareId: number, subFolderId?: number | null) =>
    apiClient.get<{ items?: ShareEntry[] }>(`/friend-shares/${seg(shareId)}/contents${subQuery(subFolderId)}`),
  shareFolders: (shareId: number) => apiClient.get<{ folders?: SharedFolderRow[] }>(`/friend-shares/${seg(shareId)}/folders`),
  hide: (shareId: number) => apiClient.post(`/friend-shares/${seg(shareId)}/hide`),
  unhide: (shareId: number) => apiClient.post(`/friend-shares/${seg(shareId)}/unhide`),
  uploadToShare: (shareId: number, file: File, subFolderId?: number | null) => {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload(`/friend-shares/${seg(shareId)}/upload${subQuery(subFolderId)}`, form)
  },
  createFolderInShare: (shareId: number, folderName: string, parentFolderId: number | null) =>
    apiClient.post(`/friend-shares/${seg(shareId)}/folders`, { folderName, parentFolderId }),
  deleteFileInShare: (shareId: number, id: number) => apiClient.del(`/friend-shares/${seg(shareId)}/files/${seg(id)}`),
  deleteFolderInShare: (shareId: number, id: number) => apiClient.del(`/friend-shares/${seg(shareId)}/folders/${seg(id)}`),
}
