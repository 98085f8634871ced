// The mail service: the service holds the IMAP/POP3 and SMTP connection; the client names it by
// the mail session id the service handed out. Folder names and message ids travel URI-encoded.
import { apiClient } from '@/services/apiClient'

export interface MailSessionInfo {
  id: string
  email?: string | null
}

export interface SavedAccount {
  id: number | string
  email: string
}

export interface MailFolder {
  name: string
  unreadCount: number
  isInbox?: boolean
  isSent?: boolean
  isDrafts?: boolean
  isTrash?: boolean
  isSpam?: boolean
}

export interface MailAddress {
  name?: string | null
  email?: string | null
}

export interface MailSummary {
  uniqueId: string
  from?: MailAddress | null
  date?: string | null
  subject?: string | null
  isRead: boolean
  hasAttachments?: boolean
}

export interface MailPage {
  messages?: MailSummary[]
  totalCount?: number
  unreadCount?: number
}

export interface MailDetail {
  uniqueId: string
  subject?: string | null
  from?: MailAddress | null
  date?: string | null
  /** `size` in bytes, when the service gives one. */
  attachments?: { fileName: string; size?: number | null }[] | null
  htmlBody?: string | null
  textBody?: string | null
}

export interface ConnectBody {
  type: 0 | 1
  host: string
  port: number
  username: string
  email?: string
  password: string
  useSsl: boolean
  smtpHost?: string
  smtpPort: number
}

export interface SendBody {
  to: string
  cc?: string
  subject: string
  body: string
  isHtml: boolean
}

const enc = (value: string | number) => encodeURIComponent(String(value))

export const mailApi = {
  sessions: () => apiClient.get<MailSessionInfo[]>('/mail/sessions'),
  savedAccounts: () => apiClient.get<SavedAccount[]>('/mail/saved-accounts'),
  connect: (body: ConnectBody) => apiClient.post<MailSessionInfo>('/mail/connect', body),
  connectSaved: (accountId: number | string) => apiClient.post<MailSessionInfo>(`/mail/connect-saved/${enc(accountId)}`),
  deleteSaved: (accountId: number | string) => apiClient.del(`/mail/saved-accounts/${enc(accountId)}`),
  disconnect: (sessionId: string) => apiClient.del(`/mail/disconnect/${enc(sessionId)}`),
  folders: (sessionId: string) => apiClient.get<MailFolder[]>(`/mail/folders/${enc(sessionId)}`),
  messages: (sessionId: string, folder: string, page: number, pageSize: number) =>
    apiClient.get<MailPage>(`/mail/messages/${enc(sessionId)}?folder=${enc(folder)}&page=${page}&pageSize=${pageSize}`),
  message: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.get<MailDetail>(`/mail/message/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
  send: (sessionId: string, body: SendBody) => apiClient.post(`/mail/send/${enc(sessionId)}`, body),
  read: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.put(`/mail/read/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
  remove: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.del(`/mail/message/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
}
