import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('./ipc', () => ipc)

import { fetch } from './http'

type Handler = (args: unknown, options?: { headers?: Record<string, string> }) => unknown

const RID = 41
const HEAD = {
  status: 200,
  statusText: 'OK',
  url: 'https://api.example.test/final',
  headers: [['content-type', 'text/plain'], ['x-count', '2']],
  rid: RID,
}

// A stand-in for the back end: each command answers through its handler; calls are recorded.
let handlers: Record<string, Handler>
// Header names as a browser lists them (the test DOM keeps their spelling).
const lowerNames = (headers: [string, string][]) => headers.map(([name, value]) => [name.toLowerCase(), value])
const calls = (command: string) =>
  ipc.invoke.mock.calls.filter(([cmd]) => cmd === `plugin:http|${command}`).map(([, args, options]) => ({ args, options }))

function bodyPieces(...pieces: (string | null)[]): Handler {
  return () => {
    const piece = pieces.shift()
    return piece === null || piece === undefined ? null : new TextEncoder().encode(piece).buffer
  }
}

function never(): Promise<never> {
  return new Promise(() => {})
}

beforeEach(() => {
  ipc.isShell.mockReturnValue(true)
  handlers = {
    fetch: () => RID,
    fetch_send: () => HEAD,
    fetch_read_body: bodyPieces('hello ', 'world', null),
    fetch_cancel: () => null,
    fetch_cancel_body: () => null,
  }
  ipc.invoke.mockImplementation(async (cmd: string, args: unknown, options?: { headers?: Record<string, string> }) => {
    const handler = handlers[cmd.replace('plugin:http|', '')]
    if (!handler) throw `Command ${cmd} not found`
    return handler(args, options)
  })
})

describe('outside the shell', () => {
  it('leaves the request to the browser, without the shell-only options', async () => {
    ipc.isShell.mockReturnValue(false)
    const answer = new Response('browser')
    const browserFetch = vi.fn(async () => answer)
    vi.stubGlobal('fetch', browserFetch)

    const response = await fetch('https://api.example.test/x', { method: 'POST', connectTimeout: 5, maxRedirections: 0 })
    expect(response).toBe(answer)
    expect(browserFetch).toHaveBeenCalledWith('https://api.example.test/x', { method: 'POST' })
    expect(ipc.invoke).not.toHaveBeenCalled()
  })
})

describe('the request', () => {
  it('sends a bodiless request as JSON arguments', async () => {
    await fetch(new URL('https://api.example.test/files?page=2'), {
      headers: { Authorization: 'Bearer t' },
      connectTimeout: 3000,
      maxRedirections: 0,
    })
    const [{ args, options }] = calls('fetch')
    const { headers, ...rest } = args as { headers: [string, string][] }
    expect(rest).toEqual({
      method: 'GET',
      url: 'https://api.example.test/files?page=2',
      connectTimeout: 3000,
      maxRedirections: 0,
    })
    expect(lowerNames(headers)).toEqual([['authorization', 'Bearer t']])
    expect(options).toBeUndefined()
  })

  it('sends a body as raw bytes with the arguments in a header', async () => {
    await fetch('https://api.example.test/notes', { method: 'post', body: JSON.stringify({ title: 'çay' }) })
    const [{ args, options }] = calls('fetch')
    expect(new TextDecoder().decode(args as Uint8Array)).toBe('{"title":"çay"}')
    const sent = JSON.parse(decodeURIComponent(options!.headers!['x-fetch-args']))
    expect(sent).toMatchObject({ method: 'POST', url: 'https://api.example.test/notes' })
    expect(lowerNames(sent.headers)).toContainEqual(['content-type', 'text/plain;charset=UTF-8'])
  })
})

describe('the response', () => {
  it('carries the head, the final URL and a body streamed piece by piece', async () => {
    const response = await fetch('https://api.example.test/start')
    expect(response.status).toBe(200)
    expect(response.statusText).toBe('OK')
    expect(response.url).toBe('https://api.example.test/final')
    expect(response.headers.get('x-count')).toBe('2')
    expect(calls('fetch_send')).toEqual([{ args: { rid: RID }, options: undefined }])

    expect(await response.text()).toBe('hello world')
    expect(calls('fetch_read_body')).toHaveLength(3)
    expect(calls('fetch_cancel_body')).toHaveLength(0)
  })

  it.each([
    ['a 204 answer', 204, 'GET'],
    ['a HEAD request', 200, 'HEAD'],
  ])('has no body for %s and frees the request at once', async (_, status, method) => {
    handlers.fetch_send = () => ({ ...HEAD, status, statusText: '' })
    const response = await fetch('https://api.example.test/x', { method })
    expect(response.body).toBeNull()
    expect(calls('fetch_read_body')).toHaveLength(0)
    expect(calls('fetch_cancel_body')).toEqual([{ args: { rid: RID }, options: undefined }])
  })

  it('frees the body when the reader cancels it', async () => {
    handlers.fetch_read_body = bodyPieces('first', 'second')
    const response = await fetch('https://api.example.test/x')
    const reader = response.body!.getReader()
    await reader.read()
    await reader.cancel()
    expect(calls('fetch_cancel_body')).toEqual([{ args: { rid: RID }, options: undefined }])
  })
})

describe('failures', () => {
  it('rejects with a TypeError carrying the back end’s text', async () => {
    handlers.fetch = () => {
      throw 'url not allowed on the configured scope: https://evil.test/'
    }
    const error = await fetch('https://evil.test/').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(TypeError)
    expect((error as TypeError).message).toBe('url not allowed on the configured scope: https://evil.test/')
  })

  it('errors the body stream when reading fails midway', async () => {
    handlers.fetch_read_body = vi
      .fn()
      .mockReturnValueOnce(new TextEncoder().encode('part').buffer)
      .mockImplementationOnce(() => {
        throw 'reading the response body from https://api.example.test/final failed: cut'
      })
    const reader = (await fetch('https://api.example.test/x')).body!.getReader()
    expect((await reader.read()).value).toEqual(new TextEncoder().encode('part'))
    const error = await reader.read().catch((e: unknown) => e)
    expect(error).toBeInstanceOf(TypeError)
    expect((error as TypeError).message).toMatch(/failed: cut$/)
  })
})

describe('abort', () => {
  it('rejects at once with the reason when already aborted, sending nothing', async () => {
    const controller = new AbortController()
    controller.abort(new DOMException('gone', 'AbortError'))
    await expect(fetch('https://api.example.test/x', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    })
    expect(ipc.invoke).not.toHaveBeenCalled()
  })

  it('cancels the request while waiting for the answer', async () => {
    handlers.fetch_send = never
    const controller = new AbortController()
    const pending = fetch('https://api.example.test/x', { signal: controller.signal })
    await vi.waitFor(() => expect(calls('fetch_send')).toHaveLength(1))
    controller.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' })
    expect(calls('fetch_cancel')).toEqual([{ args: { rid: RID }, options: undefined }])
  })

  it('cancels a request whose id arrives after the abort', async () => {
    let open!: (rid: number) => void
    handlers.fetch = () => new Promise<number>((resolve) => (open = resolve))
    const controller = new AbortController()
    const pending = fetch('https://api.example.test/x', { signal: controller.signal })
    await vi.waitFor(() => expect(calls('fetch')).toHaveLength(1))
    controller.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' })
    open(RID)
    await vi.waitFor(() => expect(calls('fetch_cancel')).toEqual([{ args: { rid: RID }, options: undefined }]))
    expect(calls('fetch_send')).toHaveLength(0)
  })

  it('errors the body and frees it when aborted while reading', async () => {
    handlers.fetch_read_body = vi.fn().mockReturnValueOnce(new TextEncoder().encode('part').buffer).mockImplementation(never)
    const controller = new AbortController()
    const response = await fetch('https://api.example.test/x', { signal: controller.signal })
    const reader = response.body!.getReader()
    expect((await reader.read()).value).toEqual(new TextEncoder().encode('part'))
    const next = reader.read()
    controller.abort()
    await expect(next).rejects.toMatchObject({ name: 'AbortError' })
    expect(calls('fetch_cancel_body')).toEqual([{ args: { rid: RID }, options: undefined }])
  })
})
