import { describe, expect, it } from 'vitest'
import { DEFAULT_API_BASE, DEFAULT_SITE_URL, hubOrigin, resolveServiceAddress } from './serviceAddress'

describe('resolveServiceAddress', () => {
  it('uses the production service when nothing is set', () => {
    expect(resolveServiceAddress({})).toEqual({
      API_BASE: DEFAULT_API_BASE,
      SERVICE_ORIGIN: DEFAULT_API_BASE.replace(/\/api$/, ''),
      API_BASE_ORIGIN: new URL(DEFAULT_API_BASE).origin,
      PUBLIC_WEB: DEFAULT_API_BASE.replace(/\/api$/, ''),
      SITE_URL: DEFAULT_SITE_URL,
    })
  })

  it.each([
    ['http://127.0.0.1:4100/api', 'http://127.0.0.1:4100', 'http://127.0.0.1:4100'],
    [' https://svc.example.com/api/ ', 'https://svc.example.com', 'https://svc.example.com'],
    ['https://svc.example.com:8443/v2/api', 'https://svc.example.com:8443/v2', 'https://svc.example.com:8443'],
  ])('derives the addresses from VITE_API_BASE %j', (base, serviceOrigin, origin) => {
    const address = resolveServiceAddress({ VITE_API_BASE: base })
    expect(address.API_BASE).toBe(`${serviceOrigin}/api`)
    expect(address.SERVICE_ORIGIN).toBe(serviceOrigin)
    expect(address.API_BASE_ORIGIN).toBe(origin)
    expect(address.PUBLIC_WEB).toBe(serviceOrigin)
  })

  it('takes an explicit public web address without its trailing slash', () => {
    expect(resolveServiceAddress({ VITE_PUBLIC_WEB: 'https://www.example.com/' }).PUBLIC_WEB).toBe(
      'https://www.example.com',
    )
  })

  it('has an empty origin for an address that does not parse', () => {
    expect(resolveServiceAddress({ VITE_API_BASE: 'not a url' }).API_BASE_ORIGIN).toBe('')
  })
})

describe('hubOrigin', () => {
  it.each([
    ['https://svc.example.com', 'wss://svc.example.com'],
    ['http://127.0.0.1:4100', 'ws://127.0.0.1:4100'],
    ['garbage', ''],
  ])('%s → %j', (origin, hub) => {
    expect(hubOrigin(origin)).toBe(hub)
  })
})
