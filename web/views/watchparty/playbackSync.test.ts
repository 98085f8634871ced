import { describe, expect, it } from 'vitest'
import {
  EchoGuard,
  clockOffset,
  driftCorrection,
  planFullSync,
  planRemoteChange,
  roomPosition,
  type PlaybackState,
} from './playbackSync'

const playing = (currentTime: number, playbackRate = 1) => ({ currentTime, paused: false, playbackRate })

describe('a pushed playback change', () => {
  it.each([
    ['0.4 s away stays put', 10.4, {}],
    ['0.6 s away seeks', 10.6, { seekTo: 10 }],
    ['0.6 s behind seeks', 9.4, { seekTo: 10 }],
  ])('%s', (_, position, plan) => {
    expect(planRemoteChange(playing(position), { playing: true, time: 10, rate: 1 })).toEqual(plan)
  })

  it('pauses a playing player, starts a paused one and sets a rate that differs by more than 0.01', () => {
    expect(planRemoteChange(playing(5), { playing: false, time: 5 })).toEqual({ play: false })
    expect(planRemoteChange({ currentTime: 5, paused: true, playbackRate: 1 }, { playing: true, time: 5, rate: 1.005 })).toEqual({ play: true })
    expect(planRemoteChange(playing(5), { playing: true, time: 5, rate: 1.25 })).toEqual({ rate: 1.25 })
  })
})

describe('where the room is', () => {
  // The service clock runs 60 s behind the local one.
  const OFFSET_AT = { local: 1_000_000, service: 940_000 }
  const offset = clockOffset(OFFSET_AT.service, OFFSET_AT.local)

  it('takes the offset once, so elapsed time grows as the local clock runs on', () => {
    const room: PlaybackState = { playbackPlaying: true, playbackTime: 20, playbackRate: 1.5, playbackUpdatedAtMs: 938_000 }
    // 2 s passed on the service when the record came, 4 s more since: 6 s × 1.5.
    expect(roomPosition(room, OFFSET_AT.local + 4_000, offset)).toBeCloseTo(29)
    expect(roomPosition(room, OFFSET_AT.local + 10_000, offset)).toBeCloseTo(38)
  })

  it('stands still while paused and never goes below 0', () => {
    const paused: PlaybackState = { playbackPlaying: false, playbackTime: 12, playbackRate: 2, playbackUpdatedAtMs: 0 }
    expect(roomPosition(paused, OFFSET_AT.local + 50_000, offset)).toBe(12)
    expect(roomPosition({ playbackPlaying: false, playbackTime: -3 }, 0, 0)).toBe(0)
    // A change stamped in the future of this clock counts as no time passed.
    expect(roomPosition({ playbackPlaying: true, playbackTime: 3, playbackUpdatedAtMs: 2_000_000 }, OFFSET_AT.local, offset)).toBe(3)
  })

  it('a record without service time counts from the local clock', () => {
    expect(clockOffset(undefined, 123)).toBe(0)
  })

  it('the full sync sets the rate, seeks to the moving position and starts the player', () => {
    const room: PlaybackState = { playbackPlaying: true, playbackTime: 20, playbackRate: 1.5, playbackUpdatedAtMs: 940_000 }
    const plan = planFullSync({ currentTime: 0, paused: true, playbackRate: 1 }, room, OFFSET_AT.local + 2_000, offset)
    expect(plan.rate).toBe(1.5)
    expect(plan.seekTo).toBeCloseTo(23)
    expect(plan.play).toBe(true)
    expect(planFullSync(playing(23.3, 1.5), room, OFFSET_AT.local + 2_000, offset)).toEqual({})
  })
})

describe('the drift check', () => {
  const room: PlaybackState = { playbackPlaying: true, playbackTime: 100, playbackRate: 1, playbackUpdatedAtMs: 10_000 }
  it.each([
    ['1.2 s drift is left alone', 101.2, null],
    ['1.6 s drift seeks back', 101.6, 100],
    ['1.6 s behind seeks forward', 98.4, 100],
  ])('%s', (_, position, seek) => {
    expect(driftCorrection(playing(position), room, 10_000, 0)).toBe(seek)
  })

  it('does nothing while the room is paused or before it has started', () => {
    expect(driftCorrection(playing(50), { ...room, playbackPlaying: false }, 10_000, 0)).toBeNull()
    expect(driftCorrection(playing(5), { ...room, playbackTime: 0 }, 10_000, 0)).toBeNull()
  })
})

it('the echo guard takes the next event of each awaited kind once, and a refused play is forgotten', () => {
  const guard = new EchoGuard()
  guard.expect('seeked')
  guard.expect('play')
  expect(guard.isEcho('pause')).toBe(false)
  expect(guard.isEcho('seeked')).toBe(true)
  expect(guard.isEcho('seeked')).toBe(false)
  guard.forget('play')
  expect(guard.isEcho('play')).toBe(false)
})
