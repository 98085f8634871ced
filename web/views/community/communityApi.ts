// The community feed on the service: scripts with their files, categories, comments and likes.
import { apiClient } from '@/services/apiClient'
import type { CommunityScript, ScriptCategory, ScriptComment } from './communityRules'

export interface ScriptPage {
  scripts: CommunityScript[]
  total: number
  totalPages: number
}

export interface ScriptForm {
  title: string
  description: string
  category: string
  file?: File | null
}

const id = (value: number | string) => encodeURIComponent(String(value))

function formOf(fields: ScriptForm): FormData {
  const form = new FormData()
  form.append('title', fields.title.trim())
  form.append('description', fields.description.trim())
  form.append('category', fields.category)
  if (fields.file) form.append('file', fields.file, fields.file.name)
  return form
}

/** The service path of a script's file, for the downloads manager. */
export const scriptDownloadPath = (scriptId: number | string) => `/community/${id(scriptId)}/download`

export const communityApi = {
  categories: () => apiClient.get<ScriptCategory[]>('/community/categories'),
  scripts: (page: number, pageSize: number, category: string, search: string) => {
    const query = new URLSearchParams({ page: String(page), pageSize: String(pageSize) })
    if (category && category !== 'all') query.set('category', category)
    if (search) query.set('search', search)
    return apiClient.get<ScriptPage>(`/community?${query}`)
  },
  detail: (scriptId: number | string) => apiClient.get<{ comments?: ScriptComment[] }>(`/community/${id(scriptId)}`),
  addComment: (scriptId: number | string, comment: string) =>
    apiClient.post<ScriptComment>(`/community/${id(scriptId)}/comments`, { comment }),
  likeComment: (commentId: number | string) =>
    apiClient.post<{ liked: boolean; likeCount: number }>(`/community/comments/${id(commentId)}/like`),
  upload: (fields: ScriptForm) => apiClient.upload('/community', formOf(fields)),
  update: (scriptId: number | string, fields: ScriptForm) => apiClient.uploadPut(`/community/${id(scriptId)}`, formOf(fields)),
  remove: (scriptId: number | string) => apiClient.del(`/community/${id(scriptId)}`),
  mine: () => apiClient.get<CommunityScript[]>('/community/mine'),
  blob: (scriptId: number | string) => apiClient.getBlob(scriptDownloadPath(scriptId)),
}
