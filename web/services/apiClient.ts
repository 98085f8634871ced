// The client of the online service's REST interface: every front-end call to the service goes
// through `apiClient`. It adds the bearer token, sends the request through the shell's HTTP
// fetch inside the app (the browser's fetch outside), and turns every outcome into a result
// record (apiResults.ts); no member throws. JSON calls report on window whether the service
// answered (`api:reach`) and whether it refused the session (`auth:401`).
import { isShell } from '@/platform'
import { API_BASE } from './config'
import type { ApiResult, BlobResult, DownloadResult, StreamResult } from './apiResults'
import { sessionEnded, sessionTicket, type SessionTicket } from './session'
import { tokenStore } from './tokenStore'
import { UploadFailure } from './uploadFailure'
import { serviceFetch } from './transport'

export type { ApiResult, BlobResult, DownloadResult, StreamResult } from './apiResults'

/** Detail true when a JSON call got an HTTP answer, false when it got none (aborts aside). */
export const API_REACH_EVENT = 'api:reach'
/** A JSON call that carried the token was answered 401 on a path that is not exempt. */
export const AUTH_401_EVENT = 'auth:401'

export interface Auth401Detail {
  /** The `x-auth-reason` header, e.g. "session_frozen"; absent when the service sent none. */
  reason?: string
}

declare global {
  interface WindowEventMap {
    [API_REACH_EVENT]: CustomEvent<boolean>
    [AUTH_401_EVENT]: CustomEvent<Auth401Detail>
  }
}

/**
 * Sign-in steps whose 401 means a wrong password or code, not a dead session: requests under
 * these paths never raise `auth:401`.
 */
export const AUTH_EXEMPT_PATHS = [
  '/auth/login',
  '/auth/register',
  '/auth/verify-email',
  '/auth/verify-ip',
  '/auth/2fa/verify',
  '/auth/forgot-password',
  '/auth/resend-email-verification',
  '/auth/register-status',
  // A public share's password check: a 401 there is a wrong password.
  '/share/',
] as const

const REQUEST_FAILED = 'İstek başarısız'
const INVALID_HEADER = 'Geçersiz istek başlığı'
// HTTP header text is bytes: characters beyond U+00FF cannot be sent (encode them first).
const LATIN_1 = /^[\u0000-\u00ff]*$/
const UPLOAD_FAILED = 'Yükleme başarısız'
const DOWNLOAD_FAILED = 'İndirilemedi'

export type HeaderMap = Record<string, string>
export type ProgressCallback = (done: number, total: number) => void

export interface DownloadOptions {
  /** Resume from this byte (a Range request); the answer holds only the bytes from here on. */
  offset?: number
  /** Bytes so far counted from the file's start, and the file's size (0 when unknown). */
  onProgress?: ProgressCallback
  signal?: AbortSignal
}

export interface StreamStart {
  status: number
  contentRange: string | null
  total: number
}

export interface StreamOptions {
  /** Resume from this byte (a Range request); progress then counts from the file's start. */
  offset?: number
  /**
   * Sees the answer's status, `content-range` and total before the first piece is read; answering
   * false declines the body (the result is then an error "declined" with `declined` set).
   */
  onStart?: (answer: StreamStart) => boolean | void | Promise<boolean | void>
  /** Receives each piece of the body; the next piece is read once it settles. */
  onChunk: (bytes: Uint8Array) => void | Promise<void>
  onProgress?: ProgressCallback
  signal?: AbortSignal
}

/** Text of an answer whose body is no JSON, e.g. a proxy's HTML error page. */
function unexpectedAnswer(status: number): string {
  return `Sunucu beklenmeyen bir yanıt verdi (HTTP ${status})`
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299
}

function isExempt(path: string): boolean {
  return AUTH_EXEMPT_PATHS.some((prefix) => path.startsWith(prefix))
}

// The text of a failure: the shell's commands reject with their own text as a plain string,
// everything else with an Error.
function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error || fallback
  const message = (error as { message?: unknown } | null)?.message
  return typeof message === 'string' && message ? message : fallback
}

function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return Boolean(signal?.aborted) || (error as { name?: unknown } | null)?.name === 'AbortError'
}

function report<K extends typeof API_REACH_EVENT | typeof AUTH_401_EVENT>(name: K, detail: WindowEventMap[K]['detail']) {
  window.dispatchEvent(new CustomEvent(name, { detail }))
}

// The stored token; a store that cannot be read counts as none.
async function currentToken(): Promise<string | null> {
  try {
    return (await tokenStore.get()) || null
  } catch {
    return null
  }
}

function authorization(token: string | null): HeaderMap {
  return token ? { Authorization: `Bearer ${token}` } : {}
}

type ParsedBody = { readable: true; value: unknown } | { readable: false }

function parseBody(text: string): ParsedBody {
  if (!text) return { readable: true, value: undefined }
  try {
    return { readable: true, value: JSON.parse(text) }
  } catch {
    return { readable: false }
  }
}

/** The service's own text of a failure: the body's `error`, else its `message`, else `fallback`. */
function serviceError(body: unknown, fallback: string): string {
  if (body && typeof body === 'object') {
    const { error, message } = body as Record<string, unknown>
    if (typeof error === 'string' && error) return error
    if (typeof message === 'string' && message) return message
  }
  return fallback
}

function statusText(response: Response): string {
  return response.statusText || `HTTP ${response.status}`
}

function success<T>(status: number, data: unknown): ApiResult<T> {
  return data === undefined ? { ok: true, status } : { ok: true, status, data: data as T }
}

// Lets the shell free a transfer whose body nobody will read.
function discardBody(response: Response): void {
  response.body?.cancel().catch(() => {})
}

// Ends a body read on every way out (the end, an abort, a consumer or a read that threw): the
// shell's transfer stays open until its body is read to the end or cancelled. Cancelling a body
// that has ended or failed does nothing.
function release(reader: ReadableStreamDefaultReader<Uint8Array>): void {
  reader.cancel().catch(() => {})
}

// The service's HTTP answer of a JSON or upload call as a result. An error answer keeps its
// status even when its body is no JSON; a success whose body is no JSON is unusable and throws.
function answerResult<T>(response: Response, parsed: ParsedBody): ApiResult<T> {
  const { status } = response
  if (isSuccess(status)) {
    if (!parsed.readable) throw new Error(unexpectedAnswer(status))
    return success<T>(status, parsed.value)
  }
  if (!parsed.readable) return { ok: false, status, error: unexpectedAnswer(status) }
  return { ok: false, status, error: serviceError(parsed.value, statusText(response)) }
}

interface JsonRequest {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE'
  path: string
  /** Sent as JSON text unless undefined (null is sent as the text null). */
  body?: unknown
  headers?: HeaderMap
  signal?: AbortSignal
}

// The request of a JSON call, built before anything is sent: a body that cannot be turned into
// JSON (a cycle, a BigInt) or a header that is not valid HTTP (a value outside Latin-1) is the
// caller's fault, not the service's.
function jsonRequest(method: string, body: unknown, headers: HeaderMap | undefined, token: string | null, signal?: AbortSignal): RequestInit {
  const requestHeaders = new Headers({ 'Content-Type': 'application/json' })
  for (const [name, value] of Object.entries(headers ?? {})) {
    // Not every Headers implementation refuses them; the shell's transport would, later.
    if (!LATIN_1.test(name) || !LATIN_1.test(value)) throw new TypeError(`${INVALID_HEADER}: ${name}`)
    requestHeaders.set(name, value)
  }
  for (const [name, value] of Object.entries(authorization(token))) requestHeaders.set(name, value)
  return { method, headers: requestHeaders, signal, body: body === undefined ? undefined : JSON.stringify(body) }
}

async function jsonCall<T>(token: string | null, { method, path, body, headers, signal }: JsonRequest): Promise<ApiResult<T>> {
  let init: RequestInit
  try {
    init = jsonRequest(method, body, headers, token, signal)
  } catch (error) {
    // Nothing was sent, so nothing is known about the service.
    return { ok: false, status: 0, error: messageOf(error, REQUEST_FAILED) }
  }
  try {
    const response = await serviceFetch(API_BASE + path, init)
    report(API_REACH_EVENT, true)
    const parsed = parseBody(await response.text())
    const result = answerResult<T>(response, parsed)
    if (result.ok) return result
    const authReason = response.status === 401 ? (response.headers.get('x-auth-reason') ?? undefined) : undefined
    // Only a refusal of the session still held signs out: a slow answer to a request made with an
    // older token says nothing about a sign-in that happened meanwhile.
    if (response.status === 401 && token && !isExempt(path) && token === (await currentToken())) {
      report(AUTH_401_EVENT, { reason: authReason })
    }
    return {
      ...result,
      ...(parsed.readable && parsed.value !== undefined ? { body: parsed.value } : {}),
      ...(authReason !== undefined ? { authReason } : {}),
    }
  } catch (error) {
    if (!isAbort(error, signal)) report(API_REACH_EVENT, false)
    return { ok: false, status: 0, error: messageOf(error, REQUEST_FAILED) }
  }
}

function fileCount(form: FormData): number {
  let files = 0
  for (const [, value] of form) if (typeof value !== 'string') files += 1
  return files
}

// The relay's answer: the service's status and body text.
function relayedResult<T>(status: number, text: string): ApiResult<T> {
  const parsed = parseBody(text)
  const data = parsed.readable ? parsed.value : undefined
  if (isSuccess(status)) return success<T>(status, data)
  return { ok: false, status, error: serviceError(data, unexpectedAnswer(status)) }
}

async function uploadCall<T>(
  token: string | null,
  path: string,
  form: FormData,
  method: string,
  onProgress?: ProgressCallback,
  signal?: AbortSignal,
): Promise<ApiResult<T>> {
  try {
    const headers = authorization(token)
    const url = API_BASE + path
    // Inside the app a single file streams through the back end, which reports progress.
    if (isShell() && fileCount(form) === 1) {
      const { uploadViaShell } = await import('./shellUpload')
      const answer = await uploadViaShell(form, { url, method, headers, onProgress, signal })
      return relayedResult<T>(answer.status, answer.body)
    }
    const response = await serviceFetch(url, { method, headers, body: form, signal })
    return answerResult<T>(response, parseBody(await response.text()))
  } catch (error) {
    if (error instanceof UploadFailure) return { ok: false, status: 0, error: error.message, detail: error.detail }
    return { ok: false, status: 0, error: messageOf(error, UPLOAD_FAILED) }
  }
}

function contentTypeOf(response: Response): string {
  return response.headers.get('content-type') || 'application/octet-stream'
}

function headerNumber(response: Response, name: string): number {
  const value = Number(response.headers.get(name) ?? '')
  return Number.isFinite(value) && value > 0 ? value : 0
}

// The file's whole size: the total of `content-range`, else what a resumed answer adds to the
// offset, else the answer's length.
function downloadTotal(response: Response, offset: number): number {
  const range = response.headers.get('content-range')
  if (range) {
    const total = Number(range.slice(range.lastIndexOf('/') + 1))
    if (Number.isFinite(total) && total > 0) return total
  }
  const length = headerNumber(response, 'content-length')
  return response.status === 206 && offset > 0 ? offset + length : length
}

function joinPieces(pieces: Uint8Array[], length: number): Uint8Array {
  if (pieces.length === 1) return pieces[0]
  const joined = new Uint8Array(length)
  let at = 0
  for (const piece of pieces) {
    joined.set(piece, at)
    at += piece.byteLength
  }
  return joined
}

// A file call the service answered with something else than the file: its own text of why
// (a file replaced or removed elsewhere: "Dosya bulunamadı"), else the status.
async function refusedFileCall(response: Response): Promise<{ ok: false; status: number; error: string }> {
  const parsed = parseBody(await response.text())
  const body = parsed.readable ? parsed.value : undefined
  return { ok: false, status: response.status, error: serviceError(body, `HTTP ${response.status}`) }
}

async function getBlob(token: string | null, path: string): Promise<BlobResult> {
  try {
    const response = await serviceFetch(API_BASE + path, { method: 'GET', headers: authorization(token) })
    if (!isSuccess(response.status)) return await refusedFileCall(response)
    const contentType = contentTypeOf(response)
    const blob = new Blob([await response.arrayBuffer()], { type: contentType })
    return { ok: true, status: response.status, blob, contentType }
  } catch (error) {
    return { ok: false, status: 0, error: messageOf(error, DOWNLOAD_FAILED) }
  }
}

// Whether the service serves a file now, without taking it: only the head of the answer is read
// (and at most its first byte asked for). A refusal answers the service's own text of why.
async function checkFile(token: string | null, path: string): Promise<ApiResult<null>> {
  try {
    const response = await serviceFetch(API_BASE + path, { method: 'GET', headers: { ...authorization(token), Range: 'bytes=0-0' } })
    if (!isSuccess(response.status)) return await refusedFileCall(response)
    discardBody(response)
    return { ok: true, status: response.status, data: null }
  } catch (error) {
    return { ok: false, status: 0, error: messageOf(error, DOWNLOAD_FAILED) }
  }
}

async function uploadBlob(token: string | null, path: string, form: FormData): Promise<BlobResult> {
  try {
    const response = await serviceFetch(API_BASE + path, {
      method: 'POST',
      headers: authorization(token),
      body: form,
    })
    const contentType = contentTypeOf(response)
    // The service answers a file, or JSON when it could not make one.
    if (!isSuccess(response.status) || contentType.includes('application/json')) return await refusedFileCall(response)
    const blob = new Blob([await response.arrayBuffer()], { type: contentType })
    return { ok: true, status: response.status, blob, contentType }
  } catch (error) {
    return { ok: false, status: 0, error: messageOf(error, UPLOAD_FAILED) }
  }
}

async function download(token: string | null, path: string, { offset = 0, onProgress, signal }: DownloadOptions = {}): Promise<DownloadResult> {
  let status = 0
  const pieces: Uint8Array[] = []
  let loaded = 0
  try {
    const headers = authorization(token)
    if (offset > 0) headers.Range = `bytes=${offset}-`
    const response = await serviceFetch(API_BASE + path, { method: 'GET', headers, signal })
    status = response.status
    if (!isSuccess(status)) {
      discardBody(response)
      return { ok: false, status, error: `HTTP ${status}` }
    }
    const contentType = contentTypeOf(response)
    const total = downloadTotal(response, offset)
    const reader = response.body?.getReader()
    if (!reader) {
      const bytes = new Uint8Array(await response.arrayBuffer())
      onProgress?.(offset + bytes.byteLength, total)
      return { ok: true, status, bytes, total, contentType }
    }
    try {
      for (;;) {
        if (signal?.aborted) return { ok: false, status, aborted: true, bytes: joinPieces(pieces, loaded), total, contentType }
        const { done, value } = await reader.read()
        if (done) return { ok: true, status, bytes: joinPieces(pieces, loaded), total, contentType }
        pieces.push(value)
        loaded += value.byteLength
        onProgress?.(offset + loaded, total)
      }
    } finally {
      release(reader)
    }
  } catch (error) {
    if (isAbort(error, signal)) return { ok: false, status, aborted: true, bytes: joinPieces(pieces, loaded) }
    return { ok: false, status: 0, error: messageOf(error, DOWNLOAD_FAILED) }
  }
}

async function downloadStream(
  token: string | null,
  path: string,
  { offset = 0, onStart, onChunk, onProgress, signal }: StreamOptions,
): Promise<StreamResult> {
  let status = 0
  try {
    const headers = authorization(token)
    if (offset > 0) headers.Range = `bytes=${offset}-`
    const response = await serviceFetch(API_BASE + path, { method: 'GET', headers, signal })
    status = response.status
    if (!isSuccess(status)) {
      discardBody(response)
      return { ok: false, status, error: `HTTP ${status}` }
    }
    const contentRange = response.headers.get('content-range')
    // Progress counts from the first byte this answer carries: the offset only for a 206.
    const start = status === 206 ? offset : 0
    const total = status === 206 ? downloadTotal(response, offset) : headerNumber(response, 'content-length')
    if (onStart && (await onStart({ status, contentRange, total })) === false) {
      discardBody(response)
      return { ok: false, status, error: 'declined', declined: true }
    }
    const reader = response.body?.getReader()
    if (!reader) {
      const bytes = new Uint8Array(await response.arrayBuffer())
      await onChunk(bytes)
      onProgress?.(start + bytes.byteLength, total)
      return { ok: true, status, total, loaded: bytes.byteLength, ...(contentRange ? { contentRange } : {}) }
    }
    let loaded = 0
    try {
      for (;;) {
        if (signal?.aborted) return { ok: false, status, aborted: true, loaded }
        const { done, value } = await reader.read()
        if (done) return { ok: true, status, total, loaded, ...(contentRange ? { contentRange } : {}) }
        await onChunk(value)
        loaded += value.byteLength
        onProgress?.(start + loaded, total)
      }
    } finally {
      release(reader)
    }
  } catch (error) {
    if (isAbort(error, signal)) return { ok: false, status, aborted: true }
    return { ok: false, status, error: messageOf(error, DOWNLOAD_FAILED) }
  }
}

// Where the calls of a client take the token from, and the session it belongs to.
interface TokenSource {
  token(): Promise<string | null>
  session(): SessionTicket
}

// An answer to a request made with the user's token speaks only for the session that asked: one
// that comes back after a sign-out (or a sign-in) is a failure to the caller, whose own failure
// path then shows nothing of it; a token of a session that ended is not sent at all.
function inSession<A extends unknown[], R extends { ok: boolean }>(source: TokenSource, call: (token: string | null, ...args: A) => Promise<R>) {
  return async (...args: A): Promise<R> => {
    const session = source.session()
    const token = await source.token()
    if (token && !session.current) return sessionEnded() as unknown as R
    const answer = await call(token, ...args)
    return token && !session.current ? (sessionEnded() as unknown as R) : answer
  }
}

function serviceClient(tokenOf: TokenSource) {
  return {
    get: inSession(tokenOf, <T = unknown>(token: string | null, path: string, headers?: HeaderMap) => jsonCall<T>(token, { method: 'GET', path, headers })),
    post: inSession(tokenOf, <T = unknown>(token: string | null, path: string, body?: unknown, headers?: HeaderMap) =>
      jsonCall<T>(token, { method: 'POST', path, body, headers })),
    postAbortable: inSession(tokenOf, <T = unknown>(token: string | null, path: string, body: unknown, signal: AbortSignal) =>
      jsonCall<T>(token, { method: 'POST', path, body, signal })),
    put: inSession(tokenOf, <T = unknown>(token: string | null, path: string, body?: unknown, headers?: HeaderMap) =>
      jsonCall<T>(token, { method: 'PUT', path, body, headers })),
    del: inSession(tokenOf, <T = unknown>(token: string | null, path: string, headers?: HeaderMap) =>
      jsonCall<T>(token, { method: 'DELETE', path, headers })),
    upload: inSession(
      tokenOf,
      <T = unknown>(token: string | null, path: string, form: FormData, method = 'POST', onProgress?: ProgressCallback, signal?: AbortSignal) =>
        uploadCall<T>(token, path, form, method, onProgress, signal),
    ),
    uploadPut: inSession(tokenOf, <T = unknown>(token: string | null, path: string, form: FormData) => uploadCall<T>(token, path, form, 'PUT')),
    uploadWithProgress: inSession(
      tokenOf,
      <T = unknown>(token: string | null, path: string, form: FormData, onProgress: ProgressCallback, signal?: AbortSignal) =>
        uploadCall<T>(token, path, form, 'POST', onProgress, signal),
    ),
    uploadBlob: inSession(tokenOf, uploadBlob),
    getBlob: inSession(tokenOf, getBlob),
    checkFile: inSession(tokenOf, checkFile),
    download: inSession(tokenOf, download),
    downloadStream: inSession(tokenOf, downloadStream),
  }
}

export type ServiceClient = ReturnType<typeof serviceClient>

export const apiClient = {
  // The stored token is read afresh for every request, which belongs to the session of its start.
  ...serviceClient({ token: currentToken, session: sessionTicket }),
  /**
   * The same calls with the token read once, by the first of them, all belonging to the session
   * of this call: for a batch of many requests in a row (hundreds of uploads), which would
   * otherwise each wait for a read of the store file.
   */
  sharingOneToken(): ServiceClient {
    const session = sessionTicket()
    let token: Promise<string | null> | null = null
    return serviceClient({ token: () => (token ??= currentToken()), session: () => session })
  },
}
