import { describe, expect, it } from 'vitest'
import { appendCapped, normalizeRoomCode, playerUrl } from './watchPartyRules'

describe('room codes', () => {
  it.each([
    [' abcd23 ', 'ABCD23'],
    ['ROOM42', 'ROOM42'],
    ['ABCDEFGH', 'ABCDEFGH'],
    ['ABCDEFGHI', null],
    ['../x', null],
    ['AB/CD', null],
    ['..%2F', null],
    ['AB CD', null],
    ['çay', null],
    ['   ', null],
    [undefined, null],
  ])('%j gives %j', (raw, code) => {
    expect(normalizeRoomCode(raw)).toBe(code)
  })
})

describe('the player address', () => {
  const base = 'http://svc/api'
  it.each([
    ['a signed-in host carries the bearer token', { streamId: 's1', hostBearer: 'b+&=', sessionToken: 'w' }, 'http://svc/api/storage/preview/s1?token=b%2B%26%3D'],
    ['a guest carries the room token', { streamId: 's1', hostBearer: null, sessionToken: 'g+&=' }, 'http://svc/api/storage/preview/s1?wpToken=g%2B%26%3D'],
    ['without a token there is no query', { streamId: 'a/b?c', hostBearer: null, sessionToken: null }, 'http://svc/api/storage/preview/a%2Fb%3Fc'],
    ['without a stream there is no source', { streamId: null, hostBearer: 'b', sessionToken: null }, null],
  ])('%s', (_, source, url) => {
    expect(playerUrl(source, base)).toBe(url)
  })
})

it('the chat keeps the last 200 messages', () => {
  let chat: number[] = []
  for (let i = 1; i <= 201; i++) chat = appendCapped(chat, i)
  expect(chat).toHaveLength(200)
  expect(chat[0]).toBe(2)
  expect(chat.at(-1)).toBe(201)
})
