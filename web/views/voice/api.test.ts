import { beforeEach, describe, expect, it, vi } from 'vitest'

const client = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: client }))

import { answerText, roomIdOf, voiceApi, voiceServer } from './api'

beforeEach(() => {
  client.get.mockReset().mockResolvedValue({ ok: true, status: 200, data: {} })
  client.post.mockReset().mockResolvedValue({ ok: true, status: 200, data: {} })
})

describe('voiceApi', () => {
  it('sends the requests under /voicechat/web/, an empty password as null', async () => {
    await voiceApi.token()
    await voiceApi.rooms()
    await voiceApi.createRoom('Oda', 4, '')
    await voiceApi.createRoom('Oda', 4, 'pw')
    expect(client.get.mock.calls).toEqual([['/voicechat/web/token'], ['/voicechat/web/rooms']])
    expect(client.post.mock.calls).toEqual([
      ['/voicechat/web/rooms', { name: 'Oda', maxUsers: 4, password: null }],
      ['/voicechat/web/rooms', { name: 'Oda', maxUsers: 4, password: 'pw' }],
    ])
  })

  it.each([
    [{ ok: false, status: 500, error: 'Hata' }, 'Hata'],
    [{ ok: true, status: 200, data: { message: 'Mesaj' } }, 'Mesaj'],
    [{ ok: true, status: 200, data: {} }, 'Yedek'],
    [{ ok: true, status: 204 }, 'Yedek'],
  ] as const)('answer text of %j', (result, text) => {
    expect(answerText(result as never, 'Yedek')).toBe(text)
  })
})

describe('voiceServer', () => {
  it.each([
    ['https://api.example.com/api', undefined, { host: 'api.example.com', port: 7777 }],
    ['http://127.0.0.1:5000/api', '40123', { host: '127.0.0.1', port: 40123 }],
    ['http://[::1]:5000/api', '', { host: '::1', port: 7777 }],
    ['https://h/api', '70000', { host: 'h', port: 7777 }],
    ['https://h/api', '12ab', { host: 'h', port: 7777 }],
  ])('%s with port setting %j', (base, port, expected) => {
    expect(voiceServer(base, port)).toEqual(expected)
  })
})

describe('roomIdOf', () => {
  it.each([
    ['Takım  Toplantısı', 'takım-toplantısı'],
    ['  Genel\tSohbet \n Odası ', 'genel-sohbet-odası'],
    ['lobby', 'lobby'],
  ])('%j → %j', (name, id) => {
    expect(roomIdOf(name)).toBe(id)
  })
})
