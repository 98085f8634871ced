// Small rules of the watch party: room codes, the player's address, the chat's length and the
// shapes the service answers in.
import { API_BASE } from '@/services/config'

/** Room codes are short: letters A–Z and digits, at most this many. */
export const ROOM_CODE_MAX = 8
export const CHAT_KEEP = 200
export const TOKEN_KEY_PREFIX = 'wp_token_'

const ROOM_CODE = /^[A-Z0-9]+$/

/**
 * The code as the service knows it (trimmed, upper case), or null when it cannot be a room code.
 * A code reaches request paths and storage keys, so anything but A–Z and 0–9 is refused rather
 * than passed on: "../x" would otherwise lead a request, with the room's token, elsewhere.
 */
export function normalizeRoomCode(raw: unknown): string | null {
  if (typeof raw !== 'string') return null
  const code = raw.trim().toUpperCase()
  if (!code || code.length > ROOM_CODE_MAX || !ROOM_CODE.test(code)) return null
  return code
}

/** The local storage key of a room's session token. */
export function tokenKey(code: string): string {
  return TOKEN_KEY_PREFIX + code
}

export interface PlayerSource {
  streamId: string | null | undefined
  /** The member hosts the room and is signed in: the bearer token goes along. */
  hostBearer: string | null
  sessionToken: string | null
}

/**
 * The media address of the room's file: the storage preview of its stream, with the host's
 * bearer token, else the room session token; media elements send no headers. The address holds
 * a credential, so it is never written to a log.
 */
export function playerUrl({ streamId, hostBearer, sessionToken }: PlayerSource, base = API_BASE): string | null {
  if (!streamId) return null
  const address = `${base}/storage/preview/${encodeURIComponent(streamId)}`
  if (hostBearer) return `${address}?token=${encodeURIComponent(hostBearer)}`
  if (sessionToken) return `${address}?wpToken=${encodeURIComponent(sessionToken)}`
  return address
}

/** `list` with `message` appended, keeping only the last `CHAT_KEEP`. */
export function appendCapped<T>(list: readonly T[], message: T, keep = CHAT_KEEP): T[] {
  const next = [...list, message]
  return next.length > keep ? next.slice(next.length - keep) : next
}

/** A list answer, bare or wrapped in an object under one of `keys`. */
export function listOf<T>(data: unknown, ...keys: string[]): T[] {
  if (Array.isArray(data)) return data as T[]
  if (data && typeof data === 'object') {
    for (const key of keys) {
      const value = (data as Record<string, unknown>)[key]
      if (Array.isArray(value)) return value as T[]
    }
  }
  return []
}

/** Whether a content type can play in the room. */
export function isPlayable(contentType: string | null | undefined): boolean {
  const type = (contentType ?? '').toLowerCase()
  return type.startsWith('video/') || type.startsWith('audio/')
}
