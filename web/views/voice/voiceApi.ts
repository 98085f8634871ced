// The voice chat back end as the page calls it: one `invoke` per command, argument keys as the
// back end reads them, and the event names with their payloads.
import { invoke, listen, type EventHandler, type UnlistenFn } from '@/platform'

/** The voice server's UDP port on the service's host. */
export const VOICE_UDP_PORT = 7777

export interface VoiceStateEvent {
  connected: boolean
  in_room: boolean
  room_id: string | null
  user_count: number
  max_users: number
}
export interface SpeakingEvent {
  user_id: string
  speaking: boolean
}
export interface LevelEvent {
  mic: number
}
export interface RttEvent {
  ms: number
}
export interface VoiceErrorEvent {
  message: string
}

export interface VoiceEvents {
  'voice:state': VoiceStateEvent
  'voice:speaking': SpeakingEvent
  'voice:level': LevelEvent
  'voice:rtt': RttEvent
  'voice:error': VoiceErrorEvent
}

export interface VoiceDevices {
  inputs: string[]
  outputs: string[]
  default_input: string | null
  default_output: string | null
}

export interface VoiceConnectArgs {
  host: string
  port: number
  apiKey: string
  apiSecret: string
  userId: string
  displayName: string
}

export const voiceApi = {
  /** Ends any earlier session, authenticates and starts the audio; resolves with the session id. */
  connect: (args: VoiceConnectArgs) => invoke<string>('voice_connect', { ...args }),
  join: (roomId: string, password?: string | null, maxUsers?: number | null) =>
    invoke<null>('voice_join', { roomId, password: password ?? null, maxUsers: maxUsers ?? null }),
  leave: () => invoke<null>('voice_leave'),
  disconnect: () => invoke<null>('voice_disconnect'),
  mutePlayer: (userId: string, mute: boolean) => invoke<null>('voice_mute_player', { userId, mute }),
  devices: () => invoke<VoiceDevices>('voice_devices'),
  /** Missing names mean the system's default device. */
  setDevices: (input?: string | null, output?: string | null) =>
    invoke<null>('voice_set_devices', { input: input ?? null, output: output ?? null }),
  setMuted: (muted: boolean) => invoke<null>('voice_set_muted', { muted }),
  setDeafened: (deafened: boolean) => invoke<null>('voice_set_deafened', { deafened }),
  setVolume: (userId: string, volume: number) => invoke<null>('voice_set_volume', { userId, volume }),
}

export function listenVoice<K extends keyof VoiceEvents>(
  event: K,
  handler: EventHandler<VoiceEvents[K]>,
): Promise<UnlistenFn> {
  return listen<VoiceEvents[K]>(event, handler)
}
