import { describe, expect, it } from 'vitest'
import {
  AVATAR_MAX_BYTES,
  activityLabel,
  avatarError,
  compactCode,
  deletionError,
  emailBreakParts,
  emailError,
  lastSeen,
  nameError,
  passwordError,
  platformIcon,
  platformLabel,
  shortAgent,
} from './profileRules'
import { badgeLabel } from '@/shared/text/badges'

describe('profile checks', () => {
  it.each<[string, string | null]>([
    ['  ab  ', 'Kullanıcı adı en az 3 karakter'],
    [' abc ', null],
  ])('name %j', (name, error) => expect(nameError(name)).toBe(error))

  it('takes an avatar of exactly 5 MiB and refuses one byte more', () => {
    expect(avatarError(AVATAR_MAX_BYTES)).toBeNull()
    expect(avatarError(AVATAR_MAX_BYTES + 1)).toBe('Avatar en fazla 5 MB olabilir')
  })

  it.each<[string, string, string | null]>([
    ['12345', '12345', 'Yeni şifre en az 6 karakter'],
    ['123456', '123457', 'Yeni şifreler eşleşmiyor'],
    ['123456', '123456', null],
  ])('password %s / %s', (next, repeated, error) => expect(passwordError(next, repeated)).toBe(error))

  it.each<[string, boolean]>([
    ['ayse@example.com', true],
    [' ayse@example.com ', true],
    ['ayse@example', false],
    ['ay se@example.com', false],
    ['@example.com', false],
    ['ayse@@example.com', false],
  ])('e-mail %j valid: %s', (address, valid) => expect(emailError(address) === null).toBe(valid))

  it.each<[string, boolean, string, string | null]>([
    ['', false, '', 'Şifreni gir'],
    ['p', true, ' 12345 ', 'Doğrulama kodunu gir'],
    ['p', true, '123456', null],
    ['p', false, '', null],
  ])('deletion with %j, two-factor %s, code %j', (password, on, code, error) => expect(deletionError(password, on, code)).toBe(error))

  it('sends a code typed in two halves as six digits', () => {
    expect(compactCode('123 456')).toBe('123456')
  })
})

describe('profile display', () => {
  it('labels activity, badges and platforms, passing unknown values through', () => {
    expect(activityLabel('2fa_enable')).toBe('İki adımlı doğrulama açıldı')
    expect(activityLabel('quota_warning')).toBe('quota_warning')
    expect([badgeLabel(undefined), badgeLabel('gold'), badgeLabel('diamond')]).toEqual(['Üye', 'Altın', 'diamond'])
    expect([platformIcon('tv'), platformLabel('tv'), platformLabel(''), platformIcon('macos')]).toEqual(['pi pi-desktop', 'tv', '?', 'pi pi-apple'])
  })

  it.each<[number | null, string]>([
    [null, '—'],
    [30, 'az önce'],
    [90, '1 dk önce'],
    [3 * 3600 + 5, '3 sa önce'],
  ])('last seen %s s ago: %s', (ago, text) => {
    const now = Date.parse('2024-06-01T12:00:00Z')
    expect(lastSeen(ago === null ? null : new Date(now - ago * 1000).toISOString(), now)).toBe(text)
  })

  it.each<[string, string[]]>([
    ['ayse@example.com', ['ayse', '@example', '.com']],
    ['first.last@mail.example.co.uk', ['first.last', '@mail', '.example', '.co', '.uk']],
    ['"a@b"@host', ['"a@b"', '@host']],
    ['no-at-sign', ['no-at-sign']],
    ['@only', ['@only']],
  ])('breaks the e-mail %j only before its "@" and the dots of its domain', (address, parts) => {
    expect(emailBreakParts(address)).toEqual(parts)
    expect(emailBreakParts(address).join('')).toBe(address)
  })

  it('cuts a user agent after 40 characters', () => {
    expect(shortAgent('a'.repeat(60))).toBe(`${'a'.repeat(40)}…`)
    expect(shortAgent('a'.repeat(40))).toBe('a'.repeat(40))
  })
})
