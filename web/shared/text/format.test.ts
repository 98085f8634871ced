import { describe, expect, it } from 'vitest'
import { formatBytes, formatDateTime, formatSize, initialOf, timeAgo, type SizeFormat } from './format'

const KB = 1024
const MB = 1024 * KB
const GB = 1024 * MB
const TB = 1024 * GB

describe('formatSize', () => {
  // The size styles the views use, each with the cases where they differ.
  const twoDecimalsTrimmed: SizeFormat = { decimals: 2, trimZeros: true }
  const emptyForZeroTrimmed: SizeFormat = { trimZeros: true, zero: '' }
  const alwaysOneDecimalUpToGb: SizeFormat = { decimalsForBytes: true, largestUnit: 'GB' }

  it.each<[string, SizeFormat | undefined, number | null | undefined, string]>([
    ['default', undefined, 0, '0 B'],
    ['default', undefined, undefined, '0 B'],
    ['default', undefined, 1023, '1023 B'],
    ['default', undefined, 1536, '1.5 KB'],
    ['default', undefined, MB, '1.0 MB'],
    ['default', undefined, 5 * TB, '5.0 TB'],
    ['default', undefined, 2048 * TB, '2048.0 TB'],
    ['two decimals, trimmed', twoDecimalsTrimmed, 1536, '1.5 KB'],
    ['two decimals, trimmed', twoDecimalsTrimmed, 1.25 * MB, '1.25 MB'],
    ['two decimals, trimmed', twoDecimalsTrimmed, 2 * GB, '2 GB'],
    ['empty for zero, trimmed', emptyForZeroTrimmed, 0, ''],
    ['empty for zero, trimmed', emptyForZeroTrimmed, 2 * KB, '2 KB'],
    ['empty for zero, trimmed', emptyForZeroTrimmed, 1.5 * MB, '1.5 MB'],
    ['empty for zero, trimmed', emptyForZeroTrimmed, 1000, '1000 B'],
    ['always one decimal up to GB', alwaysOneDecimalUpToGb, 512, '512.0 B'],
    ['always one decimal up to GB', alwaysOneDecimalUpToGb, 5 * TB, '5120.0 GB'],
    ['always one decimal up to GB', alwaysOneDecimalUpToGb, -1, '0 B'],
  ])('%s: %s bytes → %j', (_style, format, bytes, text) => {
    expect(formatSize(bytes, format)).toBe(text)
  })

  it('formatBytes is the default style', () => {
    expect([0, 1023, 1536, 3 * GB].map(formatBytes)).toEqual(['0 B', '1023 B', '1.5 KB', '3.0 GB'])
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
