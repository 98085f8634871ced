// The online service's side of voice chat: the user's voice credentials and the room list.
import { apiClient, type ApiResult } from '@/services/apiClient'
import { API_BASE } from '@/services/config'
import { VOICE_UDP_PORT } from './voiceApi'

export interface RoomUser {
  userId: string
  displayName: string
  avatarFileId: string | null
  isSpeaking: boolean
  isMuted: boolean
  badge: string | null
}

export interface Room {
  roomId: string
  hasPassword: boolean
  userCount: number
  maxUsers: number
  users: RoomUser[]
}

export interface VoiceCredentials {
  apiKey: string
  apiSecret: string
  userId: string
  displayName: string
}

/** The voice endpoints wrap their payload: `{ data, message? }`. */
export interface VoiceEnvelope<T> {
  data?: T
  message?: string
}

export const voiceApi = {
  token: (): Promise<ApiResult<VoiceEnvelope<VoiceCredentials>>> => apiClient.get('/voicechat/web/token'),
  rooms: (): Promise<ApiResult<VoiceEnvelope<Room[]>>> => apiClient.get('/voicechat/web/rooms'),
  createRoom: (name: string, maxUsers: number, password?: string | null): Promise<ApiResult<VoiceEnvelope<Room>>> =>
    apiClient.post('/voicechat/web/rooms', { name, maxUsers, password: password ? password : null }),
}

/** The service's text of a failed or empty answer: its `error`, else its `message`, else `fallback`. */
export function answerText(result: ApiResult<VoiceEnvelope<unknown>>, fallback: string): string {
  if (!result.ok) return result.error || fallback
  return result.data?.message || fallback
}

/** Parses a port setting; anything but a whole number from 1 to 65535 gives `fallback`. */
export function portSetting(value: string | undefined, fallback: number): number {
  const text = value?.trim() ?? ''
  if (!/^\d+$/.test(text)) return fallback
  const port = Number(text)
  return port >= 1 && port <= 65535 ? port : fallback
}

/** The voice server: the host of the REST base and the voice port of this build. */
export function voiceServer(apiBase = API_BASE, portText = import.meta.env.VITE_VOICE_PORT): { host: string; port: number } {
  let host = ''
  try {
    host = new URL(apiBase).hostname
  } catch {
    host = ''
  }
  // An IPv6 literal comes back in brackets; the back end resolves the bare address.
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1)
  return { host, port: portSetting(portText, VOICE_UDP_PORT) }
}

/** A new room's id: the trimmed name in lower case, each run of white space turned into "-". */
export function roomIdOf(name: string): string {
  return name.trim().toLowerCase().replace(/\s+/g, '-')
}
