import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The shell's modules: its HTTP fetch and the store file auth.json.
const shell = vi.hoisted(() => ({
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
  authFile: new Map<string, unknown>(),
}))
vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name === 'http') return { fetch: shell.fetch }
    if (name === 'store') {
      return {
        load: async () => ({
          get: async (key: string) => shell.authFile.get(key),
          set: async (key: string, value: unknown) => void shell.authFile.set(key, value),
          delete: async (key: string) => shell.authFile.delete(key),
          save: async () => {},
        }),
      }
    }
    throw `no shell module ${name}`
  },
}))
const relay = vi.hoisted(() => ({ uploadViaShell: vi.fn() }))
vi.mock('./shellUpload', () => relay)

import { AUTH_EXEMPT_PATHS, apiClient } from './apiClient'
import type { ApiResult, BlobResult, DownloadResult, StreamResult } from './apiResults'
import { API_BASE } from './config'
import { UploadFailure } from './uploadFailure'

const TOKEN = 'tok-1'
const NON_JSON_502 = 'Sunucu beklenmeyen bir yanıt verdi (HTTP 502)'

let browserFetch: ReturnType<typeof vi.fn<(url: string, init?: RequestInit) => Promise<Response>>>
let events: { name: string; detail: unknown }[]
const record = (event: Event) => events.push({ name: event.type, detail: (event as CustomEvent).detail })

function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } })
}

function html(status: number): Response {
  return new Response('<html><body>Bad gateway</body></html>', { status, headers: { 'content-type': 'text/html' } })
}

function answer(response: Response | (() => Response)) {
  browserFetch.mockImplementation(async () => (typeof response === 'function' ? response() : response))
}

function fail(error: unknown) {
  browserFetch.mockImplementation(async () => {
    throw error
  })
}

// The one request the client made.
function sent() {
  expect(browserFetch).toHaveBeenCalledTimes(1)
  const [url, init = {}] = browserFetch.mock.calls[0]
  return { url, init, headers: new Headers(init.headers) }
}

function enterShell() {
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
}

beforeEach(() => {
  browserFetch = vi.fn()
  vi.stubGlobal('fetch', browserFetch)
  shell.fetch.mockReset()
  shell.authFile.clear()
  relay.uploadViaShell.mockReset()
  localStorage.clear()
  localStorage.setItem('authToken', TOKEN)
  events = []
  window.addEventListener('api:reach', record)
  window.addEventListener('auth:401', record)
})

afterEach(() => {
  window.removeEventListener('api:reach', record)
  window.removeEventListener('auth:401', record)
})

const reach = (...values: boolean[]) => values.map((detail) => ({ name: 'api:reach', detail }))

describe.each<[string, () => Promise<ApiResult>, string, string | undefined]>([
  ['get', () => apiClient.get('/files/mine', { 'X-Extra': '1' }), 'GET', undefined],
  ['post', () => apiClient.post('/files/mine', { name: 'a' }, { 'X-Extra': '1' }), 'POST', '{"name":"a"}'],
  ['postAbortable', () => apiClient.postAbortable('/files/mine', null, new AbortController().signal), 'POST', 'null'],
  ['put', () => apiClient.put('/files/mine', [1, 2], { 'X-Extra': '1' }), 'PUT', '[1,2]'],
  ['del', () => apiClient.del('/files/mine', { 'X-Extra': '1' }), 'DELETE', undefined],
])('JSON call %s', (name, call, method, body) => {
  it('sends JSON with the token and answers the parsed body', async () => {
    answer(json(200, { id: 1 }))
    expect(await call()).toStrictEqual({ ok: true, status: 200, data: { id: 1 } })
    const request = sent()
    expect(request.url).toBe(`${API_BASE}/files/mine`)
    expect(request.init.method).toBe(method)
    expect(request.init.body).toBe(body)
    expect(request.headers.get('content-type')).toBe('application/json')
    expect(request.headers.get('authorization')).toBe(`Bearer ${TOKEN}`)
    if (name !== 'postAbortable') expect(request.headers.get('x-extra')).toBe('1')
    expect(events).toEqual(reach(true))
  })

  it.each<[string, () => Response, ApiResult, unknown[]]>([
    [
      'a service error keeps its JSON text and body',
      () => json(400, { error: 'Geçersiz ad' }),
      { ok: false, status: 400, error: 'Geçersiz ad', body: { error: 'Geçersiz ad' } },
      reach(true),
    ],
    ['a non-JSON error body keeps its status with a readable text', () => html(502), { ok: false, status: 502, error: NON_JSON_502 }, reach(true)],
    [
      'a 401 with a token signs out through auth:401',
      () => json(401, { error: 'Oturum donduruldu' }, { 'x-auth-reason': 'session_frozen' }),
      { ok: false, status: 401, error: 'Oturum donduruldu', body: { error: 'Oturum donduruldu' }, authReason: 'session_frozen' },
      [...reach(true), { name: 'auth:401', detail: { reason: 'session_frozen' } }],
    ],
  ])('%s', async (_case, response, expected, expectedEvents) => {
    answer(response)
    expect(await call()).toStrictEqual(expected)
    expect(events).toEqual(expectedEvents)
  })

  it('a network failure answers status 0 with its message and reports the service unreachable', async () => {
    fail(new TypeError('Could not connect to 127.0.0.1: Connection refused'))
    expect(await call()).toStrictEqual({ ok: false, status: 0, error: 'Could not connect to 127.0.0.1: Connection refused' })
    expect(events).toEqual(reach(false))
  })
})

describe('JSON call answers', () => {
  it.each<[string, () => Response, ApiResult, unknown[]]>([
    ['204 without a body has no data', () => new Response(null, { status: 204 }), { ok: true, status: 204 }, reach(true)],
    [
      'an error with only a message',
      () => json(409, { message: 'Zaten var' }),
      { ok: false, status: 409, error: 'Zaten var', body: { message: 'Zaten var' } },
      reach(true),
    ],
    [
      'an empty error member falls back to the message',
      () => json(400, { error: '', message: 'Eksik alan' }),
      { ok: false, status: 400, error: 'Eksik alan', body: { error: '', message: 'Eksik alan' } },
      reach(true),
    ],
    ['an error without a body gives the status text', () => new Response('', { status: 400, statusText: 'Bad Request' }), { ok: false, status: 400, error: 'Bad Request' }, reach(true)],
    ['an error without body or status text gives the status', () => new Response('', { status: 503 }), { ok: false, status: 503, error: 'HTTP 503' }, reach(true)],
    [
      'a success whose body is no JSON is no usable answer',
      () => new Response('<html>portal</html>', { status: 200 }),
      { ok: false, status: 0, error: 'Sunucu beklenmeyen bir yanıt verdi (HTTP 200)' },
      reach(true, false),
    ],
  ])('%s', async (_case, response, expected, expectedEvents) => {
    answer(response)
    expect(await apiClient.get('/notes')).toStrictEqual(expected)
    expect(events).toEqual(expectedEvents)
  })

  it('a failure without a message answers the fixed text', async () => {
    fail(new Error(''))
    expect(await apiClient.get('/notes')).toStrictEqual({ ok: false, status: 0, error: 'İstek başarısız' })
  })

  it('the stored token replaces an Authorization header of the caller', async () => {
    answer(json(200, {}))
    await apiClient.get('/notes', { authorization: 'Bearer other' })
    expect(sent().headers.get('authorization')).toBe(`Bearer ${TOKEN}`)
  })

  it('without a stored token no Authorization is sent and a 401 signs nobody out', async () => {
    localStorage.removeItem('authToken')
    answer(json(401, { error: 'Giriş gerekli' }))
    expect(await apiClient.get('/files/mine')).toMatchObject({ ok: false, status: 401, error: 'Giriş gerekli' })
    expect(sent().headers.has('authorization')).toBe(false)
    expect(events).toEqual(reach(true))
  })

  it.each([...AUTH_EXEMPT_PATHS, '/auth/login?remember=1', '/auth/2fa/verify-backup'])(
    '%s is exempt from auth:401 but still reports the reason',
    async (path) => {
      answer(json(401, { error: 'Şifre yanlış' }, { 'x-auth-reason': 'bad_credentials' }))
      expect(await apiClient.post(path, {})).toMatchObject({ ok: false, status: 401, authReason: 'bad_credentials' })
      expect(events).toEqual(reach(true))
    },
  )

  it('a 401 without a reason signs out with an absent reason', async () => {
    answer(json(401, {}))
    const result = await apiClient.get('/auth/me')
    expect(result).toStrictEqual({ ok: false, status: 401, error: 'HTTP 401', body: {} })
    expect(events).toEqual([...reach(true), { name: 'auth:401', detail: { reason: undefined } }])
  })

  it('an aborted postAbortable answers the abort without reporting reachability', async () => {
    const controller = new AbortController()
    browserFetch.mockImplementation(
      (_url, init) =>
        new Promise((_resolve, reject) => {
          const signal = init!.signal!
          if (signal.aborted) reject(signal.reason)
          signal.addEventListener('abort', () => reject(signal.reason))
        }),
    )
    const pending = apiClient.postAbortable('/ai/agent', { q: 'merhaba' }, controller.signal)
    controller.abort()
    const result = await pending
    expect(result).toMatchObject({ ok: false, status: 0 })
    expect(result.ok === false && result.error).toMatch(/abort/i)
    expect(events).toEqual([])
  })

  it('a late 401 for an older token does not sign out the session signed in meanwhile', async () => {
    let refuse!: () => void
    browserFetch.mockImplementation(
      () => new Promise((resolve) => (refuse = () => resolve(json(401, { error: 'Oturum geçersiz' })))),
    )
    const slow = apiClient.get('/auth/me')
    await vi.waitFor(() => expect(browserFetch).toHaveBeenCalled())
    localStorage.setItem('authToken', 'tok-2')
    refuse()
    expect(await slow).toMatchObject({ ok: false, status: 401 })
    expect(events).toEqual(reach(true))

    // The same refusal for the token still held signs out.
    refuse = () => {}
    answer(() => json(401, { error: 'Oturum geçersiz' }))
    await apiClient.get('/auth/me')
    expect(events).toEqual([...reach(true, true), { name: 'auth:401', detail: { reason: undefined } }])
  })

  it.each<[string, () => Promise<ApiResult>, RegExp]>([
    ['a body with a cycle', () => apiClient.post('/notes', (() => { const a: Record<string, unknown> = {}; a.self = a; return a })()), /circular|cyclic/i],
    ['a header value outside Latin-1', () => apiClient.post('/files/upload/start', {}, { 'X-File-Name': 'Şubat.pdf' }), /X-File-Name/],
  ])('%s is an error of the page: nothing is sent and the service is not called unreachable', async (_case, call, error) => {
    answer(json(200, {}))
    const result = await call()
    expect(result).toMatchObject({ ok: false, status: 0 })
    expect(result.ok === false && result.error).toMatch(error)
    expect(browserFetch).not.toHaveBeenCalled()
    expect(events).toEqual([])
  })

  it('reads the token at every call, so a new sign-in counts at once', async () => {
    answer(() => json(200, {}))
    await apiClient.get('/auth/me')
    localStorage.setItem('authToken', 'tok-2')
    await apiClient.get('/auth/me')
    expect(browserFetch.mock.calls.map(([, init]) => new Headers(init?.headers).get('authorization'))).toEqual([
      `Bearer ${TOKEN}`,
      'Bearer tok-2',
    ])
  })
})

describe('a batch sharing one token', () => {
  it('reads the stored token once, at its first call, and sends it in no session but its own', async () => {
    const { nextSession } = await import('./session')
    answer(() => json(200, {}))
    const reads = vi.spyOn(localStorage, 'getItem')
    const batch = apiClient.sharingOneToken()
    localStorage.setItem('authToken', 'tok-2')
    await Promise.all([batch.get('/storage/quota'), batch.upload('/storage/upload', formWith(1)), batch.get('/storage/items')])
    expect(reads.mock.calls.filter(([key]) => key === 'authToken')).toHaveLength(1)
    expect(browserFetch.mock.calls.map(([, init]) => new Headers(init?.headers).get('authorization'))).toEqual(Array(3).fill('Bearer tok-2'))
    nextSession()
    expect(await batch.get('/storage/quota')).toEqual({ ok: false, status: 0, error: 'Oturum kapandı' })
    expect(browserFetch).toHaveBeenCalledTimes(3)
  })
})

describe('answers of a session that ended', () => {
  const calls: [string, () => Promise<{ ok: boolean }>][] = [
    ['get', () => apiClient.get('/notes')],
    ['upload', () => apiClient.upload('/files/upload', new FormData())],
    ['getBlob', () => apiClient.getBlob('/notes/images/1')],
    ['download', () => apiClient.download('/storage/download/1')],
    ['downloadStream', () => apiClient.downloadStream('/storage/download/1', { onChunk: () => {} })],
  ]

  it.each(calls)('%s: an answer to the user who signed out meanwhile is a failure, whatever it says', async (_, call) => {
    const { nextSession } = await import('./session')
    let reply!: () => void
    browserFetch.mockImplementation(() => new Promise((resolve) => (reply = () => resolve(json(200, { items: ['of-A'] })))))
    const pending = call()
    await vi.waitFor(() => expect(browserFetch).toHaveBeenCalled())
    nextSession()
    reply()
    expect(await pending).toEqual({ ok: false, status: 0, error: 'Oturum kapandı' })
  })

  it('a request sent without a token carries nothing of a user and keeps its answer', async () => {
    const { nextSession } = await import('./session')
    localStorage.removeItem('authToken')
    let reply!: () => void
    browserFetch.mockImplementation(() => new Promise((resolve) => (reply = () => resolve(json(200, { disabled: [] })))))
    const pending = apiClient.get('/app-modules')
    await vi.waitFor(() => expect(browserFetch).toHaveBeenCalled())
    nextSession()
    reply()
    expect(await pending).toEqual({ ok: true, status: 200, data: { disabled: [] } })
  })
})

describe('transport', () => {
  it("inside the app goes through the shell's fetch with the token of auth.json", async () => {
    enterShell()
    shell.authFile.set('authToken', 'shell-token')
    shell.fetch.mockResolvedValue(json(200, { ok: 1 }))
    expect(await apiClient.get('/auth/me')).toStrictEqual({ ok: true, status: 200, data: { ok: 1 } })
    expect(browserFetch).not.toHaveBeenCalled()
    const [url, init] = shell.fetch.mock.calls[0]
    expect(url).toBe(`${API_BASE}/auth/me`)
    expect(new Headers(init?.headers).get('authorization')).toBe('Bearer shell-token')
  })

  it('in a plain browser uses the browser fetch', async () => {
    answer(json(200, {}))
    await apiClient.get('/auth/me')
    expect(browserFetch).toHaveBeenCalledTimes(1)
    expect(shell.fetch).not.toHaveBeenCalled()
  })
})

// File calls: none reports reachability or signs out.
type FileResult = ApiResult | BlobResult | DownloadResult | StreamResult

// The result with its blob as text and its bytes as a plain array, for comparing.
async function plain(result: FileResult) {
  if ('blob' in result) return { ...result, blob: await result.blob.text() }
  if ('bytes' in result) return { ...result, bytes: new Uint8Array(result.bytes) }
  return result
}

describe.each<{
  member: string
  call: () => Promise<FileResult>
  success: Response
  expected: unknown
  serviceError: string
  fallback: string
}>([
  {
    member: 'getBlob',
    call: () => apiClient.getBlob('/notes/images/4/view'),
    success: new Response('png!', { status: 200, headers: { 'content-type': 'image/png' } }),
    expected: { ok: true, status: 200, blob: 'png!', contentType: 'image/png' },
    serviceError: 'Kota doldu',
    fallback: 'İndirilemedi',
  },
  {
    member: 'checkFile',
    call: () => apiClient.checkFile('/storage/view/4'),
    success: new Response('p', { status: 206, headers: { 'content-range': 'bytes 0-0/90000' } }),
    expected: { ok: true, status: 206, data: null },
    serviceError: 'Kota doldu',
    fallback: 'İndirilemedi',
  },
  {
    member: 'uploadBlob',
    call: () => apiClient.uploadBlob('/tools/convert', formWith(1)),
    success: new Response(new TextEncoder().encode('%PDF'), { status: 200 }),
    expected: { ok: true, status: 200, blob: '%PDF', contentType: 'application/octet-stream' },
    serviceError: 'Kota doldu',
    fallback: 'Yükleme başarısız',
  },
  {
    member: 'download',
    call: () => apiClient.download('/storage/download/9'),
    success: new Response('abc', { status: 200, headers: { 'content-type': 'text/plain', 'content-length': '3' } }),
    expected: { ok: true, status: 200, bytes: new TextEncoder().encode('abc'), total: 3, contentType: 'text/plain' },
    serviceError: 'HTTP 400',
    fallback: 'İndirilemedi',
  },
  {
    member: 'downloadStream',
    call: () => apiClient.downloadStream('/storage/download/9', { onChunk: () => {} }),
    success: new Response('abc', { status: 200, headers: { 'content-length': '3' } }),
    expected: { ok: true, status: 200, total: 3, loaded: 3 },
    serviceError: 'HTTP 400',
    fallback: 'İndirilemedi',
  },
  {
    member: 'upload',
    call: () => apiClient.upload('/storage/upload', formWith(1)),
    success: json(200, { id: 7 }),
    expected: { ok: true, status: 200, data: { id: 7 } },
    serviceError: 'Kota doldu',
    fallback: 'Yükleme başarısız',
  },
  {
    member: 'uploadPut',
    call: () => apiClient.uploadPut('/community/3', formWith(1)),
    success: json(201, { id: 3 }),
    expected: { ok: true, status: 201, data: { id: 3 } },
    serviceError: 'Kota doldu',
    fallback: 'Yükleme başarısız',
  },
  {
    member: 'uploadWithProgress',
    call: () => apiClient.uploadWithProgress('/files/upload?uploadId=u', formWith(1), () => {}),
    success: new Response('', { status: 200 }),
    expected: { ok: true, status: 200 },
    serviceError: 'Kota doldu',
    fallback: 'Yükleme başarısız',
  },
])('file call $member', ({ member, call, success, expected, serviceError, fallback }) => {
  it('answers the service with the token only', async () => {
    answer(success)
    expect(await plain(await call())).toStrictEqual(expected)
    const { headers, init } = sent()
    expect(headers.get('authorization')).toBe(`Bearer ${TOKEN}`)
    expect(headers.has('content-type')).toBe(false)
    if (member.startsWith('upload')) expect(init.body).toBeInstanceOf(FormData)
    expect(init.method).toBe(member === 'uploadPut' ? 'PUT' : member.startsWith('upload') ? 'POST' : 'GET')
    expect(events).toEqual([])
  })

  it.each<[string, () => Response, (status: number) => string]>([
    ['a service error', () => json(400, { error: 'Kota doldu' }), () => serviceError],
    [
      'a non-JSON error body',
      () => html(502),
      (status) => (['upload', 'uploadPut', 'uploadWithProgress'].includes(member) ? NON_JSON_502 : `HTTP ${status}`),
    ],
  ])('%s keeps its status', async (_case, response, error) => {
    answer(response)
    const result = await call()
    expect(result).toStrictEqual({ ok: false, status: response().status, error: error(response().status) })
    expect(events).toEqual([])
  })

  it.each<[string, unknown, () => string]>([
    ['with its message', new TypeError('Connection reset by peer'), () => 'Connection reset by peer'],
    ['without a message', new Error(''), () => fallback],
  ])('a network failure %s answers status 0', async (_case, error, text) => {
    fail(error)
    expect(await call()).toStrictEqual({ ok: false, status: 0, error: text() })
    expect(events).toEqual([])
  })
})

function formWith(files: number, fields: [string, string][] = []): FormData {
  const form = new FormData()
  for (const [name, value] of fields) form.append(name, value)
  for (let i = 0; i < files; i++) form.append('file', new File([`content ${i}`], `f${i}.txt`, { type: 'text/plain' }))
  return form
}

describe('uploadBlob', () => {
  it('a JSON answer is an error even with status 200', async () => {
    answer(json(200, { message: 'Dönüştürülemedi' }))
    expect(await apiClient.uploadBlob('/tools/convert', formWith(1))).toStrictEqual({
      ok: false,
      status: 200,
      error: 'Dönüştürülemedi',
    })
  })
})

describe('uploads inside the app', () => {
  beforeEach(() => {
    enterShell()
    shell.authFile.set('authToken', 'shell-token')
  })

  it('a form with one file goes through the relay with the token and the progress callback', async () => {
    relay.uploadViaShell.mockResolvedValue({ status: 200, body: '{"id":5}' })
    const form = formWith(1, [['folderId', '7'], ['note', 'x']])
    const onProgress = vi.fn()
    expect(await apiClient.uploadWithProgress('/storage/upload?folderId=7', form, onProgress)).toStrictEqual({
      ok: true,
      status: 200,
      data: { id: 5 },
    })
    expect(relay.uploadViaShell).toHaveBeenCalledWith(form, {
      url: `${API_BASE}/storage/upload?folderId=7`,
      method: 'POST',
      headers: { Authorization: 'Bearer shell-token' },
      onProgress,
    })
    expect(shell.fetch).not.toHaveBeenCalled()
  })

  it.each<[string, { status: number; body: string }, ApiResult]>([
    ['an empty success', { status: 204, body: '' }, { ok: true, status: 204 }],
    ['a success that is no JSON', { status: 200, body: 'OK' }, { ok: true, status: 200 }],
    ['an error with a JSON text', { status: 500, body: '{"message":"Disk dolu"}' }, { ok: false, status: 500, error: 'Disk dolu' }],
    ['an error without JSON', { status: 413, body: '<html>Too large</html>' }, { ok: false, status: 413, error: 'Sunucu beklenmeyen bir yanıt verdi (HTTP 413)' }],
  ])('maps %s of the relay', async (_case, response, expected) => {
    relay.uploadViaShell.mockResolvedValue(response)
    expect(await apiClient.uploadPut('/auth/avatar', formWith(1))).toStrictEqual(expected)
    expect(relay.uploadViaShell.mock.calls[0][1].method).toBe('PUT')
  })

  it.each<[string, unknown, ApiResult]>([
    ["the relay's own text", 'yükleme bulunamadı', { ok: false, status: 0, error: 'yükleme bulunamadı' }],
    ['an error message', new Error('Dosya okunamadı'), { ok: false, status: 0, error: 'Dosya okunamadı' }],
    ['a failure without text', '', { ok: false, status: 0, error: 'Yükleme başarısız' }],
    [
      'what failed, with its detail',
      new UploadFailure('not-sent', 'Empty reply from server'),
      { ok: false, status: 0, error: 'Hizmete ulaşılamadı', detail: 'Empty reply from server' },
    ],
  ])('a failed relay command answers %s', async (_case, failure, expected) => {
    relay.uploadViaShell.mockRejectedValue(failure)
    expect(await apiClient.upload('/storage/upload', formWith(1))).toStrictEqual(expected)
  })

  it.each([0, 2])('a form with %i files is posted by the shell fetch', async (files) => {
    shell.fetch.mockResolvedValue(json(200, { count: files }))
    expect(await apiClient.upload('/storage/upload', formWith(files))).toStrictEqual({ ok: true, status: 200, data: { count: files } })
    expect(relay.uploadViaShell).not.toHaveBeenCalled()
    expect(shell.fetch.mock.calls[0][1]?.body).toBeInstanceOf(FormData)
  })
})

// A body that arrives in the given pieces; `onPull` runs before each piece is handed out.
function piecewise(pieces: string[], onPull: (index: number) => void = () => {}) {
  let index = 0
  return new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        onPull(index)
        if (index < pieces.length) controller.enqueue(new TextEncoder().encode(pieces[index++]))
        else controller.close()
      },
    },
    // Nothing is read ahead: each piece is pulled by a read of the client.
    { highWaterMark: 0 },
  )
}

describe('download', () => {
  it('resumes from an offset and counts progress from it', async () => {
    answer(new Response(piecewise(['x'.repeat(200), 'y'.repeat(300)]), { status: 206, headers: { 'content-length': '500' } }))
    const progress: number[][] = []
    const result = await apiClient.download('/storage/download/9', { offset: 1000, onProgress: (...args) => progress.push(args) })
    expect(sent().headers.get('range')).toBe('bytes=1000-')
    expect(result).toMatchObject({ ok: true, status: 206, total: 1500, contentType: 'application/octet-stream' })
    expect(result.ok && result.bytes.byteLength).toBe(500)
    expect(progress).toEqual([
      [1200, 1500],
      [1500, 1500],
    ])
  })

  it.each<[string, Record<string, string>, number]>([
    ['the total of content-range', { 'content-range': 'bytes 1000-1499/4000', 'content-length': '500' }, 4000],
    ['an unknown content-range total falls back to offset plus length', { 'content-range': 'bytes 1000-1499/*', 'content-length': '500' }, 1500],
  ])('takes %s', async (_case, headers, total) => {
    answer(new Response('z'.repeat(500), { status: 206, headers }))
    expect(await apiClient.download('/storage/download/9', { offset: 1000 })).toMatchObject({ ok: true, total })
  })

  it('sends no Range from the start', async () => {
    answer(new Response('abc', { status: 200 }))
    await apiClient.download('/storage/download/9')
    expect(sent().headers.has('range')).toBe(false)
  })

  it('an abort seen between reads answers what had arrived with the total', async () => {
    const controller = new AbortController()
    answer(new Response(piecewise(['first', 'second']), { status: 200, headers: { 'content-length': '11', 'content-type': 'video/mp4' } }))
    const result = await apiClient.download('/storage/download/9', { signal: controller.signal, onProgress: () => controller.abort() })
    expect(await plain(result)).toStrictEqual({
      ok: false,
      status: 200,
      aborted: true,
      bytes: new TextEncoder().encode('first'),
      total: 11,
      contentType: 'video/mp4',
    })
  })

  it('an abort during a read answers the bytes so far', async () => {
    const controller = new AbortController()
    const body = piecewise(['first', 'second'], (index) => {
      if (index === 1) throw new DOMException('The operation was aborted.', 'AbortError')
    })
    answer(new Response(body, { status: 200 }))
    expect(await plain(await apiClient.download('/storage/download/9', { signal: controller.signal }))).toStrictEqual({
      ok: false,
      status: 200,
      aborted: true,
      bytes: new TextEncoder().encode('first'),
    })
  })

  it('a body cut short is a failure', async () => {
    const body = piecewise(['first', 'second'], (index) => {
      if (index === 1) throw new TypeError('connection closed before the body ended')
    })
    answer(new Response(body, { status: 200 }))
    expect(await apiClient.download('/storage/download/9')).toStrictEqual({
      ok: false,
      status: 0,
      error: 'connection closed before the body ended',
    })
  })
})

describe('downloadStream', () => {
  it('hands each piece over and waits for it before reading on', async () => {
    const log: string[] = []
    answer(new Response(piecewise(['ab', 'cde'], (index) => log.push(`read ${index}`)), { status: 200, headers: { 'content-length': '5' } }))
    const result = await apiClient.downloadStream('/storage/download/9', {
      onChunk: async (bytes) => {
        await new Promise((resolve) => setTimeout(resolve, 5))
        log.push(`wrote ${new TextDecoder().decode(bytes)}`)
      },
      onProgress: (loaded, total) => log.push(`${loaded}/${total}`),
    })
    expect(result).toStrictEqual({ ok: true, status: 200, total: 5, loaded: 5 })
    expect(log.filter((line) => !line.startsWith('read'))).toEqual(['wrote ab', '2/5', 'wrote cde', '5/5'])
    expect(log.indexOf('wrote ab')).toBeLessThan(log.lastIndexOf('read 1'))
  })

  it('an abort between reads reports what was handed over', async () => {
    const controller = new AbortController()
    answer(new Response(piecewise(['ab', 'cde']), { status: 200 }))
    const result = await apiClient.downloadStream('/storage/download/9', {
      signal: controller.signal,
      onChunk: () => controller.abort(),
    })
    expect(result).toStrictEqual({ ok: false, status: 200, aborted: true, loaded: 2 })
  })

  it('resumes with a Range and shows the answer before its first piece', async () => {
    const seen: unknown[] = []
    answer(new Response(piecewise(['fgh']), { status: 206, headers: { 'content-range': 'bytes 5-7/8', 'content-length': '3' } }))
    const progress: string[] = []
    const result = await apiClient.downloadStream('/storage/download/9', {
      offset: 5,
      onStart: (start) => void seen.push(start),
      onChunk: () => void seen.push('piece'),
      onProgress: (loaded, total) => progress.push(`${loaded}/${total}`),
    })
    expect(sent().headers.get('range')).toBe('bytes=5-')
    expect(seen).toEqual([{ status: 206, contentRange: 'bytes 5-7/8', total: 8 }, 'piece'])
    expect(progress).toEqual(['8/8'])
    expect(result).toStrictEqual({ ok: true, status: 206, total: 8, loaded: 3, contentRange: 'bytes 5-7/8' })
  })

  it('a declined answer reads no piece', async () => {
    const chunks: Uint8Array[] = []
    answer(new Response(piecewise(['whole']), { status: 200 }))
    const result = await apiClient.downloadStream('/storage/download/9', {
      offset: 5,
      onStart: () => false,
      onChunk: (bytes) => void chunks.push(bytes),
    })
    expect(result).toMatchObject({ ok: false, status: 200, declined: true })
    expect(chunks).toEqual([])
  })

  it('a failing consumer ends the download with its message', async () => {
    answer(new Response(piecewise(['ab']), { status: 200 }))
    const result = await apiClient.downloadStream('/storage/download/9', {
      onChunk: () => {
        throw new Error('Disk dolu')
      },
    })
    expect(result).toStrictEqual({ ok: false, status: 200, error: 'Disk dolu' })
  })
})

describe('a body left unread', () => {
  // The body's cancel is what frees the shell's transfer (fetch_cancel_body).
  function cancellable(log: string[]) {
    return new ReadableStream<Uint8Array>(
      {
        pull: (controller) => controller.enqueue(new TextEncoder().encode('piece')),
        cancel: () => void log.push('cancelled'),
      },
      { highWaterMark: 0 },
    )
  }
  const diskFull = () => {
    throw new Error('Disk dolu')
  }

  it.each<[string, (controller: AbortController) => Promise<unknown>]>([
    ['downloadStream whose consumer throws', () => apiClient.downloadStream('/storage/download/9', { onChunk: diskFull })],
    ['downloadStream whose progress callback throws', () => apiClient.downloadStream('/storage/download/9', { onChunk: () => {}, onProgress: diskFull })],
    ['download whose progress callback throws', () => apiClient.download('/storage/download/9', { onProgress: diskFull })],
    [
      'download aborted between reads',
      (controller) => apiClient.download('/storage/download/9', { signal: controller.signal, onProgress: () => controller.abort() }),
    ],
  ])('is cancelled: %s', async (_case, call) => {
    const log: string[] = []
    answer(new Response(cancellable(log), { status: 200 }))
    expect(await call(new AbortController())).toMatchObject({ ok: false })
    expect(log).toEqual(['cancelled'])
  })

  it('is cancelled by checkFile, which asks for the first byte only', async () => {
    const log: string[] = []
    answer(new Response(cancellable(log), { status: 200 }))
    expect(await apiClient.checkFile('/storage/view/9')).toEqual({ ok: true, status: 200, data: null })
    expect(sent().headers.get('range')).toBe('bytes=0-0')
    expect(log).toEqual(['cancelled'])
  })
})
