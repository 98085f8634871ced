// The watch-party endpoints of the service. Calls about one room carry the room session token as
// `X-WP-Token` when one is held; the code goes into paths only after `normalizeRoomCode`.
import { apiClient, type HeaderMap } from '@/services/apiClient'

export interface WatchRoom {
  id: number | string
  name: string
  shortCode: string
  isActive: boolean
  createdAt?: string
  currentFileId?: number | string | null
  currentFileStreamId?: string | null
  currentFileName?: string | null
  currentFileContentType?: string | null
  currentFolderId?: number | string | null
  playbackPlaying?: boolean
  playbackTime?: number
  playbackRate?: number
  playbackUpdatedAtMs?: number | null
  playbackUpdatedAt?: string | null
  serverNowMs?: number | null
}

export type MemberStatus = 'pending' | 'approved' | 'rejected' | 'kicked'

export interface WatchMember {
  id: number | string
  name: string
  isGuest: boolean
  role: string
  status: MemberStatus | string
  canControl: boolean
}

export interface WatchChatMessage {
  id: number | string
  memberName: string
  message: string
  isHost: boolean
}

export interface JoinAnswer {
  sessionToken: string
  memberId: number | string
  status: string
  role: string
  room: WatchRoom
}

export interface MeAnswer {
  memberId: number | string
  status: string
  role: string
  canControl: boolean
  sessionToken?: string
}

const seg = (value: string | number) => encodeURIComponent(String(value))

function tok(token: string | null): HeaderMap | undefined {
  return token ? { 'X-WP-Token': token } : undefined
}

const room = (id: number | string) => `/watchparty/rooms/${seg(id)}`

export const watchPartyApi = {
  mine: () => apiClient.get<WatchRoom[] | { rooms?: WatchRoom[] }>('/watchparty/rooms/mine'),
  create: (body: { name?: string; requireApproval: boolean }) => apiClient.post<WatchRoom>('/watchparty/rooms', body),
  byCode: (code: string) => apiClient.get<WatchRoom>(`/watchparty/rooms/by-code/${seg(code)}`),
  join: (code: string, guestName: string | undefined, token: string | null) =>
    apiClient.post<JoinAnswer>(`/watchparty/rooms/by-code/${seg(code)}/join`, guestName ? { guestName } : {}, tok(token)),
  me: (id: number | string, token: string | null) => apiClient.get<MeAnswer>(`${room(id)}/me`, tok(token)),
  members: (id: number | string, token: string | null) =>
    apiClient.get<WatchMember[] | { members?: WatchMember[] }>(`${room(id)}/members`, tok(token)),
  messages: (id: number | string, token: string | null) =>
    apiClient.get<WatchChatMessage[] | { messages?: WatchChatMessage[] }>(`${room(id)}/messages`, tok(token)),
  memberStatus: (id: number | string, memberId: number | string, status: string, token: string | null) =>
    apiClient.post(`${room(id)}/members/${seg(memberId)}/status?status=${seg(status)}`, undefined, tok(token)),
  memberControl: (id: number | string, memberId: number | string, canControl: boolean, token: string | null) =>
    apiClient.post(`${room(id)}/members/${seg(memberId)}/permission?canControl=${canControl}`, undefined, tok(token)),
  file: (id: number | string, body: { fileId: number | string; folderId?: number | string }, token: string | null) =>
    apiClient.post(`${room(id)}/file`, body, tok(token)),
  playback: (id: number | string, body: { playing: boolean; time: number; rate: number }, token: string | null) =>
    apiClient.post(`${room(id)}/playback`, body, tok(token)),
  chat: (id: number | string, message: string, token: string | null) =>
    apiClient.post<WatchChatMessage>(`${room(id)}/chat`, { message }, tok(token)),
  close: (id: number | string) => apiClient.del(room(id)),
}
