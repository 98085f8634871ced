// Page side of the shell's HTTP fetch: the browser's `fetch` contract, served by the desktop
// program so that requests to the online service leave from it rather than from the web view.
//
// Protocol with the back end (`plugin:http|…`):
//   fetch              JSON {method, url, headers: [[name, value]...], connectTimeout?,
//                      maxRedirections?} → request id. With a request body it is a raw-body call:
//                      the bytes are the body and the arguments travel percent-encoded in the
//                      `x-fetch-args` header.
//   fetch_send         {rid} → {status, statusText, url, headers, rid} once the answer's head is in
//   fetch_read_body    {rid} → the next piece of the body as an ArrayBuffer; null at its end
//   fetch_cancel       {rid} stops the request; fetch_cancel_body {rid} drops an unread body
// Outside the shell the browser's own fetch does the work.
import { invoke, isShell } from './ipc'

export interface ShellFetchInit extends RequestInit {
  /** Milliseconds allowed for the connection (TCP and TLS) to come about. */
  connectTimeout?: number
  /** 0 hands a redirect answer back as it is; otherwise the most redirects to follow (default 20). */
  maxRedirections?: number
}

interface ResponseHead {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  rid: number
}

// Answers that never carry a body, whatever the server sends.
const NULL_BODY_STATUSES = new Set([204, 205, 304])

function release(command: 'fetch_cancel' | 'fetch_cancel_body', rid: number): void {
  invoke(`plugin:http|${command}`, { rid }).catch(() => {
    // The request has already ended on the back end: nothing is left to free.
  })
}

// Unread bodies that the page dropped: their transfers wait on the back end until freed.
const abandonedBodies = new FinalizationRegistry<number>((rid) => release('fetch_cancel_body', rid))

// Failures reach callers like the browser's: the abort reason when aborted, else a TypeError whose
// message is the back end's text.
function fetchError(error: unknown, signal: AbortSignal | null | undefined): unknown {
  if (signal?.aborted) return signal.reason
  return typeof error === 'string' ? new TypeError(error) : error
}

// Settles with `promise`, or rejects as soon as `signal` aborts.
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return promise
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason)
    if (signal.aborted) return onAbort()
    signal.addEventListener('abort', onAbort, { once: true })
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

async function openRequest(request: Request, init: ShellFetchInit): Promise<number> {
  const args = {
    method: request.method,
    url: request.url,
    headers: [...request.headers],
    connectTimeout: init.connectTimeout,
    maxRedirections: init.maxRedirections,
  }
  const body = new Uint8Array(await request.arrayBuffer())
  if (body.byteLength === 0) return invoke<number>('plugin:http|fetch', args)
  return invoke<number>('plugin:http|fetch', body, {
    headers: { 'x-fetch-args': encodeURIComponent(JSON.stringify(args)) },
  })
}

function bodyStream(rid: number, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array> {
  let settled = false
  let onAbort = () => {}
  const settle = () => {
    settled = true
    signal?.removeEventListener('abort', onAbort)
    abandonedBodies.unregister(stream)
  }
  const stream: ReadableStream<Uint8Array> = new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort = () => {
        if (settled) return
        settle()
        controller.error(signal!.reason)
        release('fetch_cancel_body', rid)
      }
      signal?.addEventListener('abort', onAbort, { once: true })
    },
    async pull(controller) {
      try {
        const chunk = await invoke<ArrayBuffer | null>('plugin:http|fetch_read_body', { rid })
        if (settled) return
        if (chunk === null) {
          settle()
          controller.close()
        } else {
          controller.enqueue(new Uint8Array(chunk))
        }
      } catch (error) {
        if (settled) return
        settle()
        controller.error(fetchError(error, signal))
      }
    },
    cancel() {
      if (settled) return
      settle()
      release('fetch_cancel_body', rid)
    },
  })
  abandonedBodies.register(stream, rid, stream)
  return stream
}

/**
 * `fetch` through the shell: resolves with a standard `Response` whose body streams from the back
 * end piece by piece and whose `url` is the address after redirects. Honours `init.signal` (or the
 * Request's) at every stage.
 */
export async function fetch(input: string | URL | Request, init: ShellFetchInit = {}): Promise<Response> {
  const { connectTimeout, maxRedirections, ...requestInit } = init
  if (!isShell()) return window.fetch(input, requestInit)

  const signal = requestInit.signal ?? (input instanceof Request ? input.signal : undefined)
  signal?.throwIfAborted()
  const request = new Request(input, requestInit)

  const opening = openRequest(request, { connectTimeout, maxRedirections })
  let rid: number
  try {
    rid = await untilAborted(opening, signal)
  } catch (error) {
    // Aborted while the request was being opened: free it once its id arrives.
    if (signal?.aborted) opening.then((late) => release('fetch_cancel', late), () => {})
    throw fetchError(error, signal)
  }

  let head: ResponseHead
  try {
    head = await untilAborted(invoke<ResponseHead>('plugin:http|fetch_send', { rid }), signal)
  } catch (error) {
    if (signal?.aborted) release('fetch_cancel', rid)
    throw fetchError(error, signal)
  }

  if (head.status < 200 || head.status > 599) {
    release('fetch_cancel_body', rid)
    throw new TypeError(`HTTP ${head.status} answer from ${head.url} cannot be handed to the page`)
  }
  const bodyless = NULL_BODY_STATUSES.has(head.status) || request.method === 'HEAD'
  if (bodyless) release('fetch_cancel_body', rid)
  const response = new Response(bodyless ? null : bodyStream(rid, signal), {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  })
  Object.defineProperty(response, 'url', { value: head.url })
  return response
}
