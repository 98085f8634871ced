// The notes service: notes, folders, images, reminders, the Telegram link and visit reports.
import { apiClient } from '@/services/apiClient'
import type { Note, NoteDetails, NoteFolder, NoteImage, NoteReminder, ReminderBody } from './noteRules'

export interface NoteBody {
  title: string
  content: string
  color: string
}

export interface TelegramStatus {
  isLinked: boolean
  username?: string | null
  botUrl?: string | null
}

const id = (value: number | string) => encodeURIComponent(String(value))

export const notesApi = {
  getAll: () => apiClient.get<Note[]>('/notes'),
  getArchived: () => apiClient.get<Note[]>('/notes/archived'),
  getById: (noteId: number) => apiClient.get<NoteDetails>(`/notes/${id(noteId)}`),
  create: (body: NoteBody) => apiClient.post<Note>('/notes', body),
  update: (noteId: number, body: NoteBody) => apiClient.put<Note>(`/notes/${id(noteId)}`, body),
  remove: (noteId: number) => apiClient.del(`/notes/${id(noteId)}`),
  togglePin: (noteId: number) => apiClient.post(`/notes/${id(noteId)}/pin`),
  toggleArchive: (noteId: number) => apiClient.post(`/notes/${id(noteId)}/archive`),
  move: (noteId: number, folderId: number | null) => apiClient.post(`/notes/${id(noteId)}/move`, { folderId }),
  getFolders: () => apiClient.get<NoteFolder[]>('/notes/folders'),
  getFolderNotes: (folderId: number) => apiClient.get<Note[]>(`/notes/folders/${id(folderId)}/notes`),
  createFolder: (body: { name: string; color: string }) => apiClient.post<NoteFolder>('/notes/folders', body),
  updateFolder: (folderId: number, body: { name: string; color: string }) =>
    apiClient.put<NoteFolder>(`/notes/folders/${id(folderId)}`, body),
  deleteFolder: (folderId: number) => apiClient.del(`/notes/folders/${id(folderId)}`),
  addImage: (noteId: number, file: File) => {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload<NoteImage>(`/notes/${id(noteId)}/images`, form)
  },
  deleteImage: (noteId: number, imageId: number) => apiClient.del(`/notes/${id(noteId)}/images/${id(imageId)}`),
  imageBlob: (imageId: number) => apiClient.getBlob(`/notes/images/${id(imageId)}/view`),
  addReminder: (noteId: number, body: ReminderBody) => apiClient.post<NoteReminder>(`/notes/${id(noteId)}/reminders`, body),
  deleteReminder: (reminderId: number) => apiClient.del(`/notes/reminders/${id(reminderId)}`),
  telegramStatus: () => apiClient.get<TelegramStatus>('/notes/telegram/status'),
  verifyTelegram: (code: string) => apiClient.post('/notes/telegram/verify-code', { code }),
  unlinkTelegram: () => apiClient.post('/notes/telegram/unlink'),
  testTelegram: () => apiClient.post('/notes/telegram/test'),
  trackVisit: () => apiClient.post('/notes/visit'),
  trackLeave: () => apiClient.post('/notes/leave'),
}
