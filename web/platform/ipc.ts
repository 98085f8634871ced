// Page side of the IPC channel to the desktop shell.
//
// The shell injects `window.__ORVANE_IPC__` at document start (top frame only). Commands
// are POSTed to `orvane://localhost/ipc/<command>`, authenticated by the injected key;
// the back end pushes events by calling `emit`, which fires `orvane:event` on window.

/** Object the shell injects into the page. Frozen and non-writable. */
export interface OrvaneIpcBridge {
  readonly key: string
  emit(event: string, payload: unknown): void
}

declare global {
  interface Window {
    __ORVANE_IPC__?: OrvaneIpcBridge
  }
}

export const IPC_URL = 'orvane://localhost/ipc/'
export const EVENT_NAME = 'orvane:event'
export const NOT_IN_SHELL_ERROR = 'Masaüstü uygulaması dışında kullanılamaz'

/** JSON arguments, or raw bytes for streaming commands such as `upload_chunk`. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView

export interface InvokeOptions {
  /** Extra request headers, e.g. `x-upload-id` for chunked uploads. */
  headers?: Record<string, string>
  /** Reads the answer's JSON from its bytes (default: the text through `JSON.parse`), e.g. an
   *  answer too big to hold as one text and its parsed whole. */
  read?: (bytes: Uint8Array) => unknown
  /** Writes the JSON arguments (default `JSON.stringify`). */
  stringify?: (value: unknown) => string
}

export interface ShellEvent<T> {
  event: string
  payload: T
}

export type EventHandler<T> = (event: ShellEvent<T>) => void
export type UnlistenFn = () => void

export function isShell(): boolean {
  return window.__ORVANE_IPC__ !== undefined
}

function isRawBody(args: InvokeArgs): args is ArrayBuffer | ArrayBufferView {
  return args instanceof ArrayBuffer || ArrayBuffer.isView(args)
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function buildRequest(key: string, args: InvokeArgs, options: InvokeOptions): RequestInit {
  const headers = new Headers(options.headers)
  // Set after the caller's headers so they can never replace the content type or the key.
  headers.set('X-Orvane-Key', key)
  if (isRawBody(args)) {
    headers.set('Content-Type', 'application/octet-stream')
    // WebKit hands the shell a body without its length: told it, the shell reads it into one
    // buffer of the right size instead of growing one as the bytes come.
    headers.set('X-Orvane-Body-Length', String(args.byteLength))
    return { method: 'POST', headers, body: args as BodyInit }
  }
  headers.set('Content-Type', 'application/json')
  return { method: 'POST', headers, body: (options.stringify ?? JSON.stringify)(args) }
}

async function readJson(
  response: Response,
  read?: (bytes: Uint8Array) => unknown,
): Promise<{ ok: true; value: unknown } | { ok: false }> {
  try {
    const value = read ? read(new Uint8Array(await response.arrayBuffer())) : JSON.parse(await response.text())
    return { ok: true, value }
  } catch {
    return { ok: false }
  }
}

/**
 * Runs a back-end command. Resolves with the command's value (an ArrayBuffer when the command
 * answers with bytes); rejects with a string:
 * the command's own error text verbatim, or a description of what went wrong on the way.
 */
export async function invoke<T>(cmd: string, args: InvokeArgs = {}, options: InvokeOptions = {}): Promise<T> {
  const bridge = window.__ORVANE_IPC__
  if (!bridge) throw NOT_IN_SHELL_ERROR

  const failure = (reason: string) => `IPC command "${cmd}" failed: ${reason}`

  let response: Response
  try {
    response = await fetch(IPC_URL + encodeURIComponent(cmd), buildRequest(bridge.key, args, options))
  } catch (error) {
    throw failure(`no answer from the app (${describe(error)})`)
  }

  if (response.status === 200) {
    // Commands that stream (a fetched body, for one) answer with raw bytes.
    if (response.headers.get('Content-Type') === 'application/octet-stream') {
      return (await response.arrayBuffer()) as T
    }
    const body = await readJson(response, options.read)
    if (!body.ok) throw failure('the answer is not valid JSON')
    return body.value as T
  }
  if (response.status === 400) {
    const body = await readJson(response)
    if (body.ok && typeof body.value === 'string') throw body.value
    throw failure('HTTP 400 without an error text')
  }
  throw failure(`HTTP ${response.status}${response.statusText ? ` ${response.statusText}` : ''}`)
}

/** Calls `handler` for every back-end event named `event` until the returned function is called. */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<ShellEvent<T> | null>).detail
    if (detail?.event === event) handler({ event: detail.event, payload: detail.payload })
  }
  window.addEventListener(EVENT_NAME, onEvent)
  return () => window.removeEventListener(EVENT_NAME, onEvent)
}
