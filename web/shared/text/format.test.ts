import { describe, expect, it } from 'vitest'
import { formatBytes, formatDateTime, initialOf, timeAgo } from './format'

const KB = 1024
const MB = 1024 * KB
const GB = 1024 * MB
const TB = 1024 * GB

describe('formatBytes', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    [15, '15 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1.25 * MB, '1.3 MB'],
    [3 * GB, '3.0 GB'],
    [5 * TB, '5.0 TB'],
    [2048 * TB, '2048.0 TB'],
  ])('%s bytes → %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })
})

describe('timeAgo', () => {
  const now = Date.parse('2024-01-31T12:00:00Z')
  it.each<[string | number | null, string]>([
    [null, '—'],
    ['', '—'],
    ['not a time', '—'],
    ['2024-01-31T11:59:01Z', 'şimdi'],
    ['2024-01-31T12:00:30Z', 'şimdi'], // a clock a little ahead
    ['2024-01-31T11:59:00Z', '1 dk önce'],
    ['2024-01-31T11:00:01Z', '59 dk önce'],
    ['2024-01-31T11:00:00Z', '1 sa önce'],
    [now - 86_399_000, '23 sa önce'],
    ['2024-01-30T12:00:00Z', '1 gün önce'],
    ['2024-01-01T00:00:00Z', '30 gün önce'],
  ])('%j → %j', (time, text) => {
    expect(timeAgo(time, now)).toBe(text)
  })
})

describe('formatDateTime', () => {
  const local = new Date(2024, 0, 31, 15, 7)
  it.each<[Parameters<typeof formatDateTime>, string]>([
    [[local], '31 Oca 2024 15:07'],
    [[local.toISOString()], '31 Oca 2024 15:07'],
    [[local.getTime(), { timeStyle: null }], '31 Oca 2024'],
    [[local, { dateStyle: 'short', timeStyle: 'short' }], '31.01.2024 15:07'],
    [[null], '—'],
    [['yarın'], 'yarın'],
  ])('%j → %j', (args, text) => {
    expect(formatDateTime(...args)).toBe(text)
  })
})

describe('initialOf', () => {
  it.each([
    ['ismail', 'İ'],
    ['ılgın', 'I'],
    ['  şule ', 'Ş'],
    ['😀 kedi', '😀'],
    ['   ', '?'],
    [undefined, '?'],
  ])('%j → %j', (name, initial) => {
    expect(initialOf(name)).toBe(initial)
  })
})
