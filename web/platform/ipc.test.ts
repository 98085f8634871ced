import { beforeEach, describe, expect, it, vi } from 'vitest'
import { EVENT_NAME, NOT_IN_SHELL_ERROR, invoke, isShell, listen, type OrvaneIpcBridge } from './ipc'

const KEY = 'k-3f9a'
let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

function enterShell() {
  const bridge: OrvaneIpcBridge = Object.freeze({ key: KEY, emit: vi.fn() })
  vi.stubGlobal('__ORVANE_IPC__', bridge)
}

function answer(status: number, body: string, statusText = '') {
  fetchMock.mockResolvedValueOnce(new Response(body, { status, statusText }))
}

function lastRequest() {
  const [url, init] = fetchMock.mock.calls.at(-1)!
  return { url: String(url), init: init!, headers: new Headers(init!.headers) }
}

beforeEach(() => {
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
})

describe('isShell', () => {
  it('is true only when the shell has injected its bridge', () => {
    expect(isShell()).toBe(false)
    enterShell()
    expect(isShell()).toBe(true)
  })
})

describe('invoke outside the shell', () => {
  it('rejects with a readable text and sends nothing', async () => {
    await expect(invoke('app_platform')).rejects.toBe(NOT_IN_SHELL_ERROR)
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

describe('invoke request', () => {
  beforeEach(enterShell)

  it.each([
    ['app_platform', 'orvane://localhost/ipc/app_platform'],
    ['plugin:http|fetch', 'orvane://localhost/ipc/plugin%3Ahttp%7Cfetch'],
    ['app_show ', 'orvane://localhost/ipc/app_show%20'],
    ['a/b?c#d', 'orvane://localhost/ipc/a%2Fb%3Fc%23d'],
  ])('posts %j to %s', async (cmd, url) => {
    answer(200, 'null')
    await invoke(cmd)
    expect(lastRequest().url).toBe(url)
    expect(lastRequest().init.method).toBe('POST')
  })

  it('sends arguments as JSON with the key, and {} when there are none', async () => {
    answer(200, 'null')
    await invoke('sysdeps_install', { packages: ['a', 'b'], force: true })
    let request = lastRequest()
    expect(request.headers.get('Content-Type')).toBe('application/json')
    expect(request.headers.get('X-Orvane-Key')).toBe(KEY)
    expect(request.init.body).toBe('{"packages":["a","b"],"force":true}')

    answer(200, 'null')
    await invoke('app_show')
    request = lastRequest()
    expect(request.init.body).toBe('{}')
  })

  it.each([
    ['Uint8Array', new Uint8Array([1, 2, 255])],
    ['ArrayBuffer', new Uint8Array([7, 8]).buffer],
    ['view into a larger buffer', new Uint8Array(new ArrayBuffer(16), 4, 3)],
  ])('sends a %s as the raw body with the caller’s headers and its length', async (_, bytes) => {
    answer(200, '5')
    await invoke('upload_chunk', bytes, {
      headers: { 'x-upload-id': 'u-42', 'X-Orvane-Key': 'forged', 'content-type': 'text/plain', 'X-Orvane-Body-Length': '1' },
    })
    const request = lastRequest()
    expect(request.init.body).toBe(bytes)
    expect(request.headers.get('Content-Type')).toBe('application/octet-stream')
    expect(request.headers.get('X-Orvane-Key')).toBe(KEY)
    expect(request.headers.get('x-upload-id')).toBe('u-42')
    expect(request.headers.get('X-Orvane-Body-Length')).toBe(String(bytes.byteLength))
  })
})

describe('invoke answer', () => {
  beforeEach(enterShell)

  it.each([
    ['a string', '"linux-x86_64"', 'linux-x86_64'],
    ['an object', '{"missing":["libfoo"],"ok":false}', { missing: ['libfoo'], ok: false }],
    ['null', 'null', null],
    ['false', 'false', false],
  ])('resolves with %s from a 200 answer', async (_, body, value) => {
    answer(200, body)
    await expect(invoke('app_platform')).resolves.toEqual(value)
  })

  it('resolves with an ArrayBuffer when the command answers with bytes', async () => {
    fetchMock.mockResolvedValueOnce(
      new Response(new Uint8Array([0, 1, 254, 255]), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } }),
    )
    const value = await invoke<ArrayBuffer>('plugin:http|fetch_read_body', { rid: 1 })
    expect(value).toBeInstanceOf(ArrayBuffer)
    expect([...new Uint8Array(value)]).toEqual([0, 1, 254, 255])
  })

  it('reads and writes JSON through the caller’s own functions when given', async () => {
    answer(200, '{"ad":"satır"}')
    const value = await invoke('db_query', { sql: 'x' }, { read: (bytes) => ({ raw: [...bytes] }), stringify: () => '{"sql":"y"}' })
    expect(value).toEqual({ raw: [...new TextEncoder().encode('{"ad":"satır"}')] })
    expect(lastRequest().init.body).toBe('{"sql":"y"}')
    answer(200, '{"rows":')
    const refused = () => {
      throw new SyntaxError('cut')
    }
    await expect(invoke('db_query', {}, { read: refused })).rejects.toMatch(/db_query.*not valid JSON/)
  })

  it('rejects with exactly the command’s error text on 400', async () => {
    answer(400, '"Command nope not found"')
    const error = await invoke('nope').catch((e: unknown) => e)
    expect(error).toBe('Command nope not found')
  })

  it.each([
    ['network failure', () => fetchMock.mockRejectedValueOnce(new TypeError('Load failed')), /app_show.*Load failed/],
    ['HTTP 500', () => answer(500, 'boom', 'Internal Server Error'), /app_show.*HTTP 500 Internal Server Error/],
    ['HTTP 403', () => answer(403, '"bad key"'), /app_show.*HTTP 403/],
    ['400 without a JSON string', () => answer(400, '{"error":1}'), /app_show.*HTTP 400/],
    ['200 with broken JSON', () => answer(200, 'not json'), /app_show.*not valid JSON/],
  ])('rejects with a readable string on %s', async (_, arrange, message) => {
    arrange()
    const error = await invoke('app_show').catch((e: unknown) => e)
    expect(typeof error).toBe('string')
    expect(error).toMatch(message)
  })
})

describe('listen', () => {
  const fire = (event: string, payload: unknown) =>
    window.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: { event, payload } }))

  it('delivers matching events until unlistened', async () => {
    const handler = vi.fn()
    const unlisten = await listen<{ percent: number }>('sysdeps://progress', handler)

    fire('sysdeps://progress', { percent: 40 })
    fire('other', { percent: 99 })
    expect(handler).toHaveBeenCalledTimes(1)
    expect(handler).toHaveBeenCalledWith({ event: 'sysdeps://progress', payload: { percent: 40 } })

    unlisten()
    fire('sysdeps://progress', { percent: 100 })
    expect(handler).toHaveBeenCalledTimes(1)
  })

  it('keeps other listeners of the same event when one unlistens', async () => {
    const first = vi.fn()
    const second = vi.fn()
    const unlistenFirst = await listen('tick', first)
    const unlistenSecond = await listen('tick', second)

    unlistenFirst()
    fire('tick', 1)
    expect(first).not.toHaveBeenCalled()
    expect(second).toHaveBeenCalledWith({ event: 'tick', payload: 1 })
    unlistenSecond()
  })
})
