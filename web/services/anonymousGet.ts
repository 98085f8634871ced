// A JSON GET to the service without a sign-in, answering the result record every service call
// answers (never throws). The frame uses it for the calls it makes before the full REST client
// with its token is installed (see web/app/frameServices.ts).
import { API_BASE } from './config'
import { serviceFetch } from './transport'

export type ApiResult<T = unknown> =
  | { ok: true; status: number; data?: T }
  | { ok: false; status: number; error: string }

function errorText(body: unknown, statusText: string): string {
  if (body && typeof body === 'object') {
    const { error, message } = body as Record<string, unknown>
    if (typeof error === 'string' && error) return error
    if (typeof message === 'string' && message) return message
  }
  return statusText
}

function reportReach(reached: boolean) {
  window.dispatchEvent(new CustomEvent('api:reach', { detail: reached }))
}

export async function anonymousGet<T = unknown>(path: string): Promise<ApiResult<T>> {
  try {
    const response = await serviceFetch(API_BASE + path, { method: 'GET', headers: { 'Content-Type': 'application/json' } })
    reportReach(true)
    const text = await response.text()
    const body: unknown = text ? JSON.parse(text) : undefined
    if (response.status < 200 || response.status > 299) {
      return { ok: false, status: response.status, error: errorText(body, response.statusText) }
    }
    return body === undefined ? { ok: true, status: response.status } : { ok: true, status: response.status, data: body as T }
  } catch (error) {
    reportReach(false)
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
    return { ok: false, status: 0, error: message || 'İstek başarısız' }
  }
}
