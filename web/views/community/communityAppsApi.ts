// The community app store on the service: apps, versions with per-platform files, media,
// ratings and comments.
import { apiClient } from '@/services/apiClient'
import { API_BASE } from '@/services/config'
import type { AppCategory, AppComment, AppForm, AppVersion, CommunityApp } from './communityRules'

export type AppSort = 'newest' | 'downloads' | 'comments'

export interface AppListQuery {
  categoryId?: number | string | null
  search?: string
  sort?: AppSort
  page?: number
  pageSize?: number
}

const id = (value: number | string) => encodeURIComponent(String(value))

function fileForm(file: File, fields: Record<string, string | undefined> = {}): FormData {
  const form = new FormData()
  form.append('file', file, file.name)
  for (const [name, value] of Object.entries(fields)) if (value) form.append(name, value)
  return form
}

export const communityAppsApi = {
  list: ({ categoryId, search, sort, page = 1, pageSize = 20 }: AppListQuery = {}) => {
    const query = new URLSearchParams()
    if (categoryId !== null && categoryId !== undefined && categoryId !== '') query.set('categoryId', String(categoryId))
    if (search) query.set('search', search)
    if (sort) query.set('sort', sort)
    query.set('page', String(page))
    query.set('pageSize', String(pageSize))
    return apiClient.get<{ apps: CommunityApp[]; totalPages: number }>(`/community-apps?${query}`)
  },
  get: (appId: number | string) => apiClient.get<CommunityApp>(`/community-apps/${id(appId)}`),
  categories: () => apiClient.get<AppCategory[]>('/community-apps/categories'),
  versions: (appId: number | string) => apiClient.get<AppVersion[]>(`/community-apps/${id(appId)}/versions`),
  comments: (appId: number | string, page = 1) =>
    apiClient.get<AppComment[] | { comments: AppComment[] }>(`/community-apps/${id(appId)}/comments?page=${page}`),
  createApp: (form: AppForm) => apiClient.post<CommunityApp>('/community-apps', form),
  updateApp: (appId: number | string, form: AppForm) => apiClient.put<CommunityApp>(`/community-apps/${id(appId)}`, form),
  deleteApp: (appId: number | string) => apiClient.del(`/community-apps/${id(appId)}`),
  myApps: () => apiClient.get<CommunityApp[]>('/community-apps/my-apps'),
  uploadIcon: (appId: number | string, file: File) => apiClient.upload(`/community-apps/${id(appId)}/icon`, fileForm(file)),
  uploadCover: (appId: number | string, file: File) => apiClient.upload(`/community-apps/${id(appId)}/cover`, fileForm(file)),
  createVersion: (appId: number | string, body: { version: string; changelog: string }) =>
    apiClient.post<AppVersion>(`/community-apps/${id(appId)}/versions`, body),
  deleteVersion: (appId: number | string, versionId: number | string) =>
    apiClient.del(`/community-apps/${id(appId)}/versions/${id(versionId)}`),
  uploadFile: (versionId: number | string, file: File, fileType?: string, platform?: string) =>
    apiClient.upload(`/community-apps/versions/${id(versionId)}/files`, fileForm(file, { fileType, platform })),
  deleteFile: (fileId: number | string) => apiClient.del(`/community-apps/files/${id(fileId)}`),
  uploadMedia: (appId: number | string, file: File, mediaType: 'screenshot' | 'video') =>
    apiClient.upload(`/community-apps/${id(appId)}/media`, fileForm(file, { mediaType })),
  deleteMedia: (mediaId: number | string) => apiClient.del(`/community-apps/media/${id(mediaId)}`),
  addComment: (appId: number | string, body: { comment: string; rating?: number }) =>
    apiClient.post<AppComment>(`/community-apps/${id(appId)}/comments`, body),
  deleteComment: (commentId: number | string) => apiClient.del(`/community-apps/comments/${id(commentId)}`),
  toggleCommentLike: (commentId: number | string) =>
    apiClient.post<{ liked: boolean; likeCount: number }>(`/community-apps/comments/${id(commentId)}/like`),
  iconUrl: (appId: number | string) => `${API_BASE}/community-apps/${id(appId)}/icon`,
  coverUrl: (appId: number | string) => `${API_BASE}/community-apps/${id(appId)}/cover`,
  mediaUrl: (mediaId: number | string) => `${API_BASE}/community-apps/media/${id(mediaId)}/serve`,
  filePath: (fileId: number | string) => `/community-apps/files/${id(fileId)}/download`,
}
