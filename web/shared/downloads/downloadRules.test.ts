import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  etaText, numberedName, numberedNameAsync, percentOf, progressTracker, resumeTake, safeFileName, STALL_MS, taskMeta,
  type ProgressReport,
} from './downloadRules'
import type { DownloadTask } from './downloads'

describe('file names', () => {
  it.each([
    ['../x/y', '__x_y'],
    ['..', 'indirilen-dosya'],
    ['.', 'indirilen-dosya'],
    ['   ', 'indirilen-dosya'],
    ['a\\\\b//c.txt', 'a_b_c.txt'],
    ['...gizli', '_gizli'],
    ['  rapor.pdf ', 'rapor.pdf'],
  ])('%j is written as %j', (name, safe) => {
    expect(safeFileName(name)).toBe(safe)
  })

  it.each([
    ['a.txt', [], 'a.txt'],
    ['a.txt', ['a.txt'], 'a (1).txt'],
    ['a.txt', ['a.txt', 'a (1).txt'], 'a (2).txt'],
    ['.bashrc', ['.bashrc'], '.bashrc (1)'],
    ['arşiv.tar.gz', ['arşiv.tar.gz'], 'arşiv.tar (1).gz'],
  ])('%j among %j becomes %j', (name, taken, expected) => {
    expect(numberedName(name, (candidate) => (taken as string[]).includes(candidate))).toBe(expected)
  })

  it('against the disk, numbers until a name is free and gives none once 999 are taken', async () => {
    const present = new Set(['a.txt', 'a (1).txt'])
    expect(await numberedNameAsync('a.txt', async (name) => present.has(name))).toBe('a (2).txt')
    expect(await numberedNameAsync('a.txt', async () => true)).toBeNull()
    expect(numberedName('a.txt', () => true)).toBeNull()
  })

  const bytes = (text: string) => new TextEncoder().encode(text).length
  const longest = 255
  it.each([
    ['ASCII', `${'a'.repeat(250)}.txt`, 1, `${'a'.repeat(247)} (1).txt`],
    ['ASCII at number 999', `${'a'.repeat(250)}.txt`, 999, `${'a'.repeat(245)} (999).txt`],
    // "ş" takes two bytes: 124 of them fill 248, and the cut at 247 falls inside the last one.
    ['Turkish, cut inside a character', `${'ş'.repeat(125)}.txt`, 1, `${'ş'.repeat(123)} (1).txt`],
    ['an emoji is never split', `${'😀'.repeat(62)}.txt`, 1, `${'😀'.repeat(61)} (1).txt`],
    ['a long extension is kept', `${'b'.repeat(20)}.${'e'.repeat(240)}`, 1, `${'b'.repeat(10)} (1).${'e'.repeat(240)}`],
    ['an extension too long for any base is cut', `a.${'ğ'.repeat(126)}`, 1, `a.${'ğ'.repeat(124)} (1)`],
    ['a short name is left as it is', 'rapor.pdf', 1, 'rapor (1).pdf'],
  ])('a numbered name never passes 255 bytes: %s', (_, name, number, expected) => {
    let asked = 0
    const numbered = numberedName(name, () => asked++ < number)  // the name and numbers below `number` are taken
    expect(numbered).toBe(expected)
    expect(bytes(numbered!)).toBeLessThanOrEqual(longest)
  })
})

describe('texts', () => {
  it.each([
    [undefined, ''],
    [0, '0sn'],
    [59, '59sn'],
    [125, '2dk 5sn'],
  ])('%j seconds left read %j', (seconds, text) => {
    expect(etaText(seconds)).toBe(text)
  })

  it.each([
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [9, 8, 100],
  ])('%d of %d is %d %%', (loaded, total, percent) => {
    expect(percentOf(loaded, total)).toBe(percent)
  })

  const task = (fields: Partial<DownloadTask>): DownloadTask => ({ id: 1, name: 'a', status: 'downloading', loaded: 400, total: 1000, ...fields })
  it.each<[Partial<DownloadTask>, string]>([
    [{ speed: 2048, eta: 3 }, '40% · 2.0 KB/sn · ~3sn'],
    [{ speed: 0 }, '40% · bekleniyor'],
    [{}, '40%'],
    [{ loaded: 15, total: 0, speed: 15 }, '15 B · 15 B/sn'],
    [{ status: 'paused' }, 'Duraklatıldı · 40%'],
    [{ status: 'done' }, 'Tamamlandı · açmak için tıkla'],
    [{ status: 'error', error: 'HTTP 500' }, 'HTTP 500'],
    [{ status: 'error' }, 'Hata'],
  ])('a task %j reads %j', (fields, text) => {
    expect(taskMeta(task(fields))).toBe(text)
  })
})

describe('progress tracker', () => {
  it('measures speed and time left at most every 0.4 s, from the starting count', () => {
    let clock = 1000
    const seen: ProgressReport[] = []
    const track = progressTracker(500, (progress) => seen.push(progress), () => clock)
    clock += 100
    track(600, 2500)
    clock += 300
    track(900, 2500)
    clock += 100
    track(1000, 2500)
    expect(seen[0]).toEqual({ loaded: 600, total: 2500 })
    expect(seen[1]).toEqual({ loaded: 900, total: 2500, speed: 1000, eta: 2 })
    expect(seen[2]).toEqual({ loaded: 1000, total: 2500 })
    clock += 500
    track(1000, 0)
    // Without a total there is no time left.
    expect(seen[3]).toEqual({ loaded: 1000, total: 0, speed: (100 * 1000) / 600 })
    track.stop()
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('reports a stall after 2 s without a new byte, from the start on, and nothing once stopped', () => {
    vi.useFakeTimers()
    const seen: ProgressReport[] = []
    const stalls = () => seen.filter((progress) => !('loaded' in progress)).length
    const track = progressTracker(0, (progress) => seen.push(progress))
    vi.advanceTimersByTime(STALL_MS - 1)
    expect(stalls()).toBe(0)
    vi.advanceTimersByTime(1)
    expect(seen).toEqual([{ speed: 0, eta: undefined }])

    track(100, 1000)
    vi.advanceTimersByTime(STALL_MS - 500)
    // The same count again is no new byte: the watch keeps running from the last one.
    track(100, 1000)
    vi.advanceTimersByTime(500)
    expect(stalls()).toBe(2)

    track(200, 1000)
    vi.advanceTimersByTime(STALL_MS - 1)
    expect(stalls()).toBe(2)
    track.stop()
    vi.advanceTimersByTime(10 * STALL_MS)
    expect(stalls()).toBe(2)
  })
})

describe('a resumed answer', () => {
  it.each([
    [200, null, 0, 0, 'write-from-start'],
    [200, null, 400, 1000, 'write-from-start'],
    [206, 'bytes 400-999/1000', 400, 1000, 'append'],
    [206, 'bytes 400-999/1000', 400, 0, 'append'],
    [206, 'bytes 0-999/1000', 400, 1000, 'request-again'],
    [206, 'bytes 400-1199/1200', 400, 1000, 'request-again'],
    [206, null, 400, 1000, 'request-again'],
    [206, 'garbage', 400, 1000, 'request-again'],
  ] as const)('%d %j at %d of %d: %s', (status, range, offset, total, take) => {
    expect(resumeTake(status, range, offset, total)).toBe(take)
  })
})
