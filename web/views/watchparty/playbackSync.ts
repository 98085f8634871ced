// The arithmetic of keeping players together. The room's playback is a position at a service
// time plus a rate; a player works out where the room is now and moves only when it is far
// enough away, so small jitter never turns into a seek.
//
// Clocks: the service sends its own time with each room record (`serverNowMs`). The offset
// between the two clocks is taken when the record arrives and kept; taking it at sync time
// would make "now on the service" equal the record's time forever, and elapsed time would never
// grow.

/** A remote change moves the player only when it is further away than this. */
export const SEEK_THRESHOLD_S = 0.5
/** A viewer's player is pulled back when it drifts further than this. */
export const DRIFT_THRESHOLD_S = 1.5
export const DRIFT_CHECK_MS = 3_000
export const RATE_EPSILON = 0.01

export interface PlaybackState {
  playbackPlaying?: boolean | null
  playbackTime?: number | null
  playbackRate?: number | null
  /** Service time of the last playback change, ms. */
  playbackUpdatedAtMs?: number | null
}

/** What the player shows now. */
export interface PlayerState {
  currentTime: number
  paused: boolean
  playbackRate: number
}

/** What the player must do; absent fields leave it as it is. */
export interface PlayerPlan {
  seekTo?: number
  play?: boolean
  rate?: number
}

/** Local clock minus service clock, from a record's service time; 0 when it sent none. */
export function clockOffset(serverNowMs: number | null | undefined, nowMs: number): number {
  return typeof serverNowMs === 'number' && Number.isFinite(serverNowMs) ? nowMs - serverNowMs : 0
}

/** The service's time now, by the local clock and the kept offset. */
export function serviceNow(nowMs: number, offsetMs: number): number {
  return nowMs - offsetMs
}

/** Seconds since the last playback change, never negative (0 when its time is unknown). */
export function elapsedSeconds(nowMs: number, offsetMs: number, updatedAtMs: number | null | undefined): number {
  if (typeof updatedAtMs !== 'number' || !Number.isFinite(updatedAtMs)) return 0
  return Math.max(0, (serviceNow(nowMs, offsetMs) - updatedAtMs) / 1000)
}

export function effectiveRate(rate: number | null | undefined): number {
  return typeof rate === 'number' && rate > 0 ? rate : 1
}

/** Where the room's playback is now: moving while it plays, standing still otherwise. */
export function roomPosition(room: PlaybackState, nowMs: number, offsetMs: number): number {
  const base = room.playbackTime ?? 0
  if (!room.playbackPlaying) return Math.max(0, base)
  return Math.max(0, base + elapsedSeconds(nowMs, offsetMs, room.playbackUpdatedAtMs) * effectiveRate(room.playbackRate))
}

export function isFarFrom(position: number, target: number, threshold = SEEK_THRESHOLD_S): boolean {
  return Math.abs(position - target) > threshold
}

export function rateDiffers(a: number, b: number): boolean {
  return Math.abs(a - b) > RATE_EPSILON
}

/** A pushed playback change: seek when over 0.5 s away, match play/pause, set a changed rate. */
export function planRemoteChange(
  player: PlayerState,
  change: { playing: boolean; time: number; rate?: number | null },
): PlayerPlan {
  const plan: PlayerPlan = {}
  if (isFarFrom(player.currentTime, change.time)) plan.seekTo = change.time
  if (change.playing === player.paused) plan.play = change.playing
  if (typeof change.rate === 'number' && rateDiffers(player.playbackRate, change.rate)) plan.rate = change.rate
  return plan
}

/** The full sync of a freshly loaded player with the room record. */
export function planFullSync(player: PlayerState, room: PlaybackState, nowMs: number, offsetMs: number): PlayerPlan {
  const plan: PlayerPlan = {}
  const rate = effectiveRate(room.playbackRate)
  if (rateDiffers(player.playbackRate, rate)) plan.rate = rate
  const target = roomPosition(room, nowMs, offsetMs)
  if (isFarFrom(player.currentTime, target)) plan.seekTo = target
  const playing = Boolean(room.playbackPlaying)
  if (playing === player.paused) plan.play = playing
  return plan
}

/**
 * The drift check of a member who cannot control: while the room plays, the position to seek
 * to when the player is more than 1.5 s from where the room is, else null.
 */
export function driftCorrection(player: PlayerState, room: PlaybackState, nowMs: number, offsetMs: number): number | null {
  if (!room.playbackPlaying) return null
  const expected = (room.playbackTime ?? 0) + elapsedSeconds(nowMs, offsetMs, room.playbackUpdatedAtMs) * effectiveRate(room.playbackRate)
  if (!(expected > 0)) return null
  return isFarFrom(player.currentTime, expected, DRIFT_THRESHOLD_S) ? expected : null
}

/** The player events a change made by the page itself causes. */
export type PlayerEvent = 'seeked' | 'play' | 'pause' | 'ratechange'

/**
 * Tells the player's echo of a change the page made (a remote change applied, a drift pulled
 * back) from the user's own: after the page seeks, plays, pauses or sets the rate, the next event
 * of that kind is its echo and is not sent back to the room, however long the player takes.
 */
export class EchoGuard {
  private readonly awaited = new Set<PlayerEvent>()

  expect(event: PlayerEvent): void {
    this.awaited.add(event)
  }

  /** A change that will cause no event after all (a refused play). */
  forget(event: PlayerEvent): void {
    this.awaited.delete(event)
  }

  /** True when `event` is the echo awaited; it is then used up. */
  isEcho(event: PlayerEvent): boolean {
    return this.awaited.delete(event)
  }
}
