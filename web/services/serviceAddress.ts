// Addresses of the online service, derived from the build settings. Kept free of
// `import.meta.env` so the build tooling (the content-security policy) derives the very same
// addresses as the page does.

/** Production address of the service's REST interface. */
export const DEFAULT_API_BASE = 'https://api.trevix.app/api'
/** The maker's public web site, the target of the web version's download link. */
export const DEFAULT_SITE_URL = 'https://trevix.app'

export interface ServiceSettings {
  /** REST base: the service origin followed by `/api`. */
  VITE_API_BASE?: string
  /** Public address for links; the API host unless set. */
  VITE_PUBLIC_WEB?: string
  /** The maker's public web site. */
  VITE_SITE_URL?: string
}

export interface ServiceAddress {
  /** Every REST path is appended to this, e.g. API_BASE + '/auth/me'. */
  API_BASE: string
  /** API_BASE without its `/api` suffix: hubs, update manifest, short links, sync commands. */
  SERVICE_ORIGIN: string
  /** Scheme, host and port of API_BASE; empty when it cannot be parsed. */
  API_BASE_ORIGIN: string
  /** The service's public address for links, without a trailing "/". */
  PUBLIC_WEB: string
  SITE_URL: string
}

function withoutTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, '')
}

function originOf(address: string): string {
  try {
    const origin = new URL(address).origin
    return origin === 'null' ? '' : origin
  } catch {
    return ''
  }
}

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim()
  return withoutTrailingSlashes(trimmed ? trimmed : fallback)
}

export function resolveServiceAddress(settings: ServiceSettings): ServiceAddress {
  const API_BASE = setting(settings.VITE_API_BASE, DEFAULT_API_BASE)
  const SERVICE_ORIGIN = API_BASE.replace(/\/api$/, '')
  return {
    API_BASE,
    SERVICE_ORIGIN,
    API_BASE_ORIGIN: originOf(API_BASE),
    PUBLIC_WEB: setting(settings.VITE_PUBLIC_WEB, SERVICE_ORIGIN),
    SITE_URL: setting(settings.VITE_SITE_URL, DEFAULT_SITE_URL),
  }
}

/** The WebSocket origin of the service's real-time hubs (wss for https, ws for http). */
export function hubOrigin(serviceOrigin: string): string {
  const origin = originOf(serviceOrigin)
  if (origin.startsWith('https://')) return 'wss://' + origin.slice('https://'.length)
  if (origin.startsWith('http://')) return 'ws://' + origin.slice('http://'.length)
  return ''
}
