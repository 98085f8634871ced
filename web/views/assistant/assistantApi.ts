// The online service's assistant: one agent step per POST, and the stored conversations.
import { apiClient, type ApiResult } from '@/services/apiClient'
import { API_BASE } from '@/services/config'
import { tokenStore } from '@/services/tokenStore'
import { serviceFetch } from '@/services/transport'

export interface AttachedFile {
  fileId: string
  fileName: string
  contentType: string
}

export interface EditedTexts {
  subject?: string
  body?: string
}

export interface AgentRequest {
  message?: string
  attachedFile?: AttachedFile
  conversationId?: string | number
  resumeToken?: string
  confirm?: boolean
  edits?: EditedTexts
}

export interface AgentLink {
  type?: string
  url: string
  label?: string
}

export interface AgentAnswer {
  status?: string
  message?: string
  conversationId?: string | number
  resumeToken?: string
  preview?: Record<string, unknown>
  options?: string[]
  links?: AgentLink[]
}

export interface ConversationEntry {
  id: string | number
  title?: string | null
  updatedAt?: string
  messageCount?: number
}

export interface StoredMessage {
  role?: string
  content?: unknown
  createdAt?: string
}

export interface UploadedFile {
  id?: string
  fileName?: string
  contentType?: string
}

const conversationPath = (id: string | number) => `/ai/conversations/${encodeURIComponent(String(id))}`

async function rename(id: string | number, title: string): Promise<boolean> {
  try {
    const token = await tokenStore.get().catch(() => null)
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    if (token) headers.Authorization = `Bearer ${token}`
    const response = await serviceFetch(API_BASE + conversationPath(id), {
      method: 'PATCH',
      headers,
      body: JSON.stringify({ title }),
    })
    // Nobody reads the answer's body; let the transport free it.
    response.body?.cancel().catch(() => {})
    return response.status >= 200 && response.status <= 299
  } catch {
    return false
  }
}

export const assistantApi = {
  agent: (body: AgentRequest, signal: AbortSignal): Promise<ApiResult<AgentAnswer>> =>
    apiClient.postAbortable<AgentAnswer>('/ai/agent', body, signal),
  upload(file: File): Promise<ApiResult<UploadedFile>> {
    const form = new FormData()
    form.append('file', file, file.name)
    return apiClient.upload<UploadedFile>('/files/upload', form)
  },
  conversations: () => apiClient.get<ConversationEntry[]>('/ai/conversations'),
  conversation: (id: string | number) => apiClient.get<{ messages?: StoredMessage[] }>(conversationPath(id)),
  rename,
  remove: (id: string | number) => apiClient.del(conversationPath(id)),
}
