import { describe, expect, it } from 'vitest'
import type { IndexHtmlTransformHook } from 'vite'
import { resolveServiceAddress } from '../web/services/serviceAddress'
import { contentSecurityPolicy, contentSecurityPolicyPlugin } from './contentSecurityPolicy'

function directives(policy: string): Record<string, string[]> {
  return Object.fromEntries(
    policy.split('; ').map((directive) => {
      const [name, ...sources] = directive.split(' ')
      return [name, sources]
    }),
  )
}

function transform(html: string, base = 'https://svc.example.com/api'): string {
  const plugin = contentSecurityPolicyPlugin(resolveServiceAddress({ VITE_API_BASE: base }))
  const hook = plugin.transformIndexHtml as { handler: IndexHtmlTransformHook }
  return hook.handler(html, { path: '/index.html', filename: 'index.html' }) as string
}

const PAGE = '<html><head><meta charset="UTF-8"><title>x</title><script type="module" src="/a.js"></script></head></html>'

describe('contentSecurityPolicy', () => {
  it('allows scripts from the page only, and the service for data, media and hubs', () => {
    const policy = directives(contentSecurityPolicy(resolveServiceAddress({ VITE_API_BASE: 'https://svc.example.com/api' })))
    expect(policy['script-src']).toEqual(["'self'"])
    expect(policy['default-src']).toEqual(["'self'"])
    expect(policy['object-src']).toEqual(["'none'"])
    expect(policy['connect-src']).toEqual(["'self'", 'https://svc.example.com', 'wss://svc.example.com'])
    expect(policy['img-src']).toEqual(["'self'", 'data:', 'blob:', 'https://svc.example.com'])
    expect(policy['media-src']).toEqual(["'self'", 'data:', 'blob:', 'https://svc.example.com'])
    expect(policy['frame-src']).toEqual(['blob:'])
  })

  it('follows a loopback service over plain HTTP with ws: hubs', () => {
    const policy = directives(contentSecurityPolicy(resolveServiceAddress({ VITE_API_BASE: 'http://127.0.0.1:4100/api' })))
    expect(policy['connect-src']).toEqual(["'self'", 'http://127.0.0.1:4100', 'ws://127.0.0.1:4100'])
  })

  it('adds a separate public web origin for images', () => {
    const address = resolveServiceAddress({ VITE_API_BASE: 'https://api.example.com/api', VITE_PUBLIC_WEB: 'https://www.example.com' })
    expect(directives(contentSecurityPolicy(address))['img-src']).toContain('https://www.example.com')
  })

  it('refuses a service address that is no URL', () => {
    expect(() => contentSecurityPolicy(resolveServiceAddress({ VITE_API_BASE: 'nope' }))).toThrow(/VITE_API_BASE/)
  })
})

describe('contentSecurityPolicyPlugin', () => {
  it('writes the policy right after the charset declaration', () => {
    const html = transform(PAGE)
    expect(html).toMatch(/<meta charset="UTF-8">\n\s*<meta http-equiv="Content-Security-Policy" content="default-src 'self';[^"]+">\s*<title>/)
  })

  it('fails the build when the page would carry an inline script', () => {
    expect(() => transform(PAGE.replace('</head>', '<script>alert(1)</script></head>'))).toThrow(/inline script/)
  })
})
