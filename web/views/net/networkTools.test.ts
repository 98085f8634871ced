import { describe, expect, it } from 'vitest'
import { ipGridRows, pingArgs, pingBarWidth, siteHost } from './networkTools'

describe('network page rules', () => {
  it.each([
    ['  https://example.com/a/b ', 'example.com'],
    ['http://example.com', 'example.com'],
    ['HTTPS://example.com/x', 'HTTPS:'],
    ['example.com', 'example.com'],
  ])('checks the host of %j as %j', (input, host) => {
    expect(siteHost(input)).toBe(host)
  })

  it.each([
    ['', '', 443, 4],
    [0, 0, 443, 4],
    [22, 12, 22, 12],
  ] as const)('pings port %j count %j as %j/%j', (port, count, p, c) => {
    expect(pingArgs(port, count)).toEqual({ port: p, count: c })
  })

  it('draws 30 ms as a tenth and 300 ms or more as a full bar', () => {
    expect(pingBarWidth(30)).toBe(10)
    expect(pingBarWidth(450)).toBe(100)
  })

  it('fills the grid with dashes where the service said nothing', () => {
    expect(ipGridRows({ city: 'Ankara', country_name: 'Türkiye', latitude: 39.9, longitude: 32.8, asn: '' })).toEqual([
      ['Şehir', 'Ankara'],
      ['Bölge', '-'],
      ['Ülke', 'Türkiye (-)'],
      ['ISP', '-'],
      ['ASN', '-'],
      ['Posta', '-'],
      ['Timezone', '-'],
      ['Koordinat', '39.9, 32.8'],
    ])
    expect(ipGridRows({ country_code: 'TR', latitude: null })[2]).toEqual(['Ülke', '-'])
    expect(ipGridRows({ latitude: null })[7]).toEqual(['Koordinat', '-'])
  })
})
