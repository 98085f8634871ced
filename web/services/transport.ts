// How the page reaches the online service: inside the shell through the shell's HTTP fetch
// service (the service's host is on its allow-list), in a plain browser through fetch.
import { isShell } from '@/platform'
import { shellModule } from '@/platform/shellBridge'

export async function serviceFetch(url: string, init: RequestInit = {}): Promise<Response> {
  if (!isShell()) return fetch(url, init)
  const http = await shellModule('http')
  return http.fetch(url, init)
}

const TIMEOUT_MESSAGE = 'İstek zaman aşımına uğradı'

/**
 * One exchange with the service that gives up after `timeoutMs`: the request and `read`, which
 * takes the answer's body, must both be done within it. Otherwise the request is aborted (which
 * also ends a body still arriving) and the answer rejects with an Error carrying
 * TIMEOUT_MESSAGE, even when the transport ignores the abort. A body that never ends can
 * therefore not keep a caller waiting.
 */
export function serviceFetchWithTimeout<T>(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  read: (response: Response) => Promise<T>,
): Promise<T> {
  const controller = new AbortController()
  let timer: ReturnType<typeof setTimeout> | undefined
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      // Rejected before the abort, so the time-out rather than the abort is what callers see.
      reject(new Error(TIMEOUT_MESSAGE))
      controller.abort()
    }, timeoutMs)
  })
  const exchange = (async () => read(await serviceFetch(url, { ...init, signal: controller.signal })))()
  return Promise.race([exchange, expired]).finally(() => clearTimeout(timer))
}
