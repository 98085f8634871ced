// The content-security policy of the built page, as a <meta> tag written into index.html.
//
// The page can call every back-end command, so no script may run that the build did not ship:
// scripts come from the page's own origin only (no inline code, no eval). The page talks to
// the shell over its own origin and to the online service (REST, and the real-time hubs over
// WebSocket); images and media come from the service or are made in the page (blob:, data:).
// PrimeVue writes its theme as <style> elements at run time, hence 'unsafe-inline' for styles.
// Frames: HTML documents are shown in sandboxed srcdoc frames, PDF previews as blob: frames.
import type { Plugin } from 'vite'
import { hubOrigin, type ServiceAddress } from '../web/services/serviceAddress'

function originOrEmpty(address: string): string {
  try {
    const origin = new URL(address).origin
    return origin === 'null' ? '' : origin
  } catch {
    return ''
  }
}

export function contentSecurityPolicy(address: Pick<ServiceAddress, 'API_BASE' | 'API_BASE_ORIGIN' | 'PUBLIC_WEB'>): string {
  const service = address.API_BASE_ORIGIN
  if (!service) throw new Error(`the service address ${JSON.stringify(address.API_BASE)} (VITE_API_BASE) is not a valid URL`)
  const publicWeb = originOrEmpty(address.PUBLIC_WEB)
  const directives: Record<string, string[]> = {
    'default-src': ["'self'"],
    'script-src': ["'self'"],
    'style-src': ["'self'", "'unsafe-inline'"],
    'img-src': ["'self'", 'data:', 'blob:', service],
    'media-src': ["'self'", 'data:', 'blob:', service],
    'font-src': ["'self'", 'data:'],
    'connect-src': ["'self'", service, hubOrigin(service)],
    'frame-src': ['blob:'],
    'worker-src': ["'self'"],
    'object-src': ["'none'"],
    'base-uri': ["'self'"],
    'form-action': ["'self'"],
  }
  if (publicWeb && publicWeb !== service) directives['img-src'].push(publicWeb)
  return Object.entries(directives)
    .map(([name, sources]) => `${name} ${sources.join(' ')}`)
    .join('; ')
}

const CHARSET_META = /<meta charset="UTF-8"\s*\/?>/i

/** Writes the policy for `address` into the built page, right after its charset declaration. */
export function contentSecurityPolicyPlugin(address: ServiceAddress): Plugin {
  const policy = contentSecurityPolicy(address)
  return {
    name: 'orvane-content-security-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) {
          throw new Error('index.html would carry an inline script, which the content-security policy forbids')
        }
        if (!CHARSET_META.test(html)) throw new Error('index.html has no <meta charset="UTF-8"> to place the policy after')
        return html.replace(
          CHARSET_META,
          (charset) => `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy}">`,
        )
      },
    },
  }
}
