// @vitest-environment node
import { createCipheriv, pbkdf2Sync } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { decryptContent, encryptContent, ENC_PREFIX, isEncrypted } from './noteCrypto'

// Key derivation runs 100,000 rounds: allow for a busy machine.
describe('note envelope', { timeout: 30_000 }, () => {
  it('gives two different envelopes for one text, both opening with the password', async () => {
    const first = await encryptContent('abc', 'pw')
    const second = await encryptContent('abc', 'pw')
    expect(first).not.toBe(second)
    expect(isEncrypted(first) && isEncrypted(second)).toBe(true)
    expect(await decryptContent(first, 'pw')).toBe('abc')
    expect(await decryptContent(second, 'pw')).toBe('abc')
  })

  it('matches an independent PBKDF2 + AES-256-GCM computation for a fixed salt and IV', async () => {
    const salt = Uint8Array.from({ length: 16 }, (_, i) => i)
    const iv = Uint8Array.from({ length: 12 }, (_, i) => 100 + i)
    const text = 'Gizli şey #çok'
    const key = pbkdf2Sync('parola', salt, 100_000, 32, 'sha256')
    const cipher = createCipheriv('aes-256-gcm', key, iv)
    const sealed = Buffer.concat([cipher.update(text, 'utf8'), cipher.final(), cipher.getAuthTag()])
    const expected = ENC_PREFIX + Buffer.concat([salt, iv, sealed]).toString('base64')

    expect(await encryptContent(text, 'parola', { salt, iv })).toBe(expected)
    expect(await decryptContent(expected, 'parola')).toBe(text)
  })

  it('never throws: wrong password and damaged texts give null, plain text comes back unchanged', async () => {
    const envelope = await encryptContent('abc', 'pw')
    const cases: Array<[string, string, string | null]> = [
      [envelope, 'wrong', null],
      [ENC_PREFIX + '!!!not base64!!!', 'pw', null],
      [ENC_PREFIX + 'AAAA', 'pw', null],
      [envelope.slice(0, -4) + 'AAAA', 'pw', null],
      ['plain text', 'pw', 'plain text'],
    ]
    for (const [content, password, expected] of cases) {
      expect(await decryptContent(content, password)).toBe(expected)
    }
  })
})
