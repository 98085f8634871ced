import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  listen: ipc.listen,
}))

import { listenVoice, voiceApi } from './voiceApi'

beforeEach(() => {
  ipc.invoke.mockReset().mockResolvedValue(null)
  ipc.listen.mockReset().mockResolvedValue(() => {})
})

describe('voiceApi', () => {
  it('sends each command with the argument keys the back end reads', async () => {
    const cases: [() => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
      [() => voiceApi.join('lobby'), 'voice_join', { roomId: 'lobby', password: null, maxUsers: null }],
      [() => voiceApi.join('r', 'pw', 8), 'voice_join', { roomId: 'r', password: 'pw', maxUsers: 8 }],
      [() => voiceApi.leave(), 'voice_leave', undefined],
      [() => voiceApi.mutePlayer('bob', true), 'voice_mute_player', { userId: 'bob', mute: true }],
      [() => voiceApi.setDevices(undefined, 'Speakers'), 'voice_set_devices', { input: null, output: 'Speakers' }],
      [() => voiceApi.setVolume('bob', 0.5), 'voice_set_volume', { userId: 'bob', volume: 0.5 }],
      [() => voiceApi.setMuted(true), 'voice_set_muted', { muted: true }],
      [() => voiceApi.setDeafened(false), 'voice_set_deafened', { deafened: false }],
    ]
    for (const [run, cmd, args] of cases) {
      ipc.invoke.mockClear()
      await run()
      expect(ipc.invoke.mock.calls[0]).toEqual(args === undefined ? [cmd] : [cmd, args])
    }
  })

  it('passes the back end answer and error text through unchanged', async () => {
    ipc.invoke.mockResolvedValueOnce('session-1')
    await expect(
      voiceApi.connect({ host: 'h', port: 7777, apiKey: 'k', apiSecret: 's', userId: 'u', displayName: 'd' }),
    ).resolves.toBe('session-1')
    expect(ipc.invoke).toHaveBeenCalledWith('voice_connect', {
      host: 'h', port: 7777, apiKey: 'k', apiSecret: 's', userId: 'u', displayName: 'd',
    })
    ipc.invoke.mockRejectedValueOnce('Bağlı değil')
    await expect(voiceApi.leave()).rejects.toBe('Bağlı değil')
  })

  it('subscribes to the named event', async () => {
    const handler = vi.fn()
    await listenVoice('voice:state', handler)
    expect(ipc.listen).toHaveBeenCalledWith('voice:state', handler)
  })
})
