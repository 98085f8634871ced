// The service's public file drop: an upload is announced (`start`), sent as one multipart file
// and watched through its progress; signed-in users also read and prune their own uploads.
// Every caller-supplied value is encoded where it enters a URL, so a crafted cursor or id
// cannot add parameters or change the path.
import { apiClient, type ApiResult, type ProgressCallback } from '@/services/apiClient'

export const HISTORY_PAGE = 50

export interface UploadStart {
  uploadId: string
}

export interface UploadProgress {
  percent?: number
}

export interface UploadAnswer {
  id: string
  downloadUrl?: string | null
  deleteUrl?: string | null
  deleteToken?: string | null
}

export interface FileShareRecord {
  id: string
  fileId: string
  fileName: string
  fileSize: number
  uploadedAt: string
  downloadCount: number
  downloadUrl: string
}

export interface HistoryPage {
  items: FileShareRecord[]
  nextBefore: string | null
}

const seg = (value: string) => encodeURIComponent(value)

export const fileShareApi = {
  start: (fileName: string, fileSize: number): Promise<ApiResult<UploadStart>> =>
    apiClient.post<UploadStart>('/files/upload/start', { fileName, fileSize }),

  upload(uploadId: string, file: File, onProgress?: ProgressCallback): Promise<ApiResult<UploadAnswer>> {
    const form = new FormData()
    form.append('file', file, file.name)
    const path = `/files/upload?uploadId=${seg(uploadId)}`
    return onProgress ? apiClient.uploadWithProgress<UploadAnswer>(path, form, onProgress) : apiClient.upload<UploadAnswer>(path, form)
  },

  progress: (uploadId: string): Promise<ApiResult<UploadProgress>> =>
    apiClient.get<UploadProgress>(`/files/upload/progress/${seg(uploadId)}`),

  mine(cursor?: string | null, limit = HISTORY_PAGE): Promise<ApiResult<HistoryPage>> {
    const before = cursor ? `&before=${seg(cursor)}` : ''
    return apiClient.get<HistoryPage>(`/files/mine?limit=${limit}${before}`)
  },

  deleteMine: (fileId: string): Promise<ApiResult<unknown>> => apiClient.del(`/files/mine/${seg(fileId)}`),
}
