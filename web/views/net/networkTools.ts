// What the network page makes of its inputs and of the tools' answers.
import type { IpInfo } from './netApi'

export const NETWORK_TABS = [
  { id: 'myip', label: 'IP Bilgim' },
  { id: 'iplookup', label: 'IP Sorgula' },
  { id: 'dns', label: 'DNS' },
  { id: 'website', label: 'Site Kontrol' },
  { id: 'headers', label: 'Headers' },
  { id: 'ping', label: 'Ping' },
] as const
export type NetworkTab = (typeof NETWORK_TABS)[number]['id']

export const PING_PRESETS = [
  { label: 'Cloudflare', host: '1.1.1.1' },
  { label: 'Google DNS', host: '8.8.8.8' },
  { label: 'Google', host: 'google.com' },
  { label: 'GitHub', host: 'github.com' },
] as const

/** The host a site check looks at: a lower-case scheme dropped, cut before the first "/". */
export function siteHost(input: string): string {
  let host = input.trim()
  if (host.startsWith('http://')) host = host.slice('http://'.length)
  else if (host.startsWith('https://')) host = host.slice('https://'.length)
  const slash = host.indexOf('/')
  return slash === -1 ? host : host.slice(0, slash)
}

/** Port and count a ping is sent with: 443 and 4 stand in for an empty or zero field. */
export function pingArgs(port: number | string | null, count: number | string | null) {
  const p = Number(port)
  const c = Number(count)
  return { port: p > 0 ? p : 443, count: c > 0 ? c : 4 }
}

/** Width in percent of a ping time's bar: 3 ms a percent, full at 300 ms. */
export function pingBarWidth(ms: number): number {
  return Math.min(100, ms / 3)
}

function shown(value: unknown): string {
  return value === undefined || value === null || value === '' ? '-' : String(value)
}

/** The rows of the IP-information grid, each value "-" when the service left it out. */
export function ipGridRows(info: IpInfo): [string, string][] {
  const country =
    shown(info.country_name) === '-' ? '-' : `${shown(info.country_name)} (${shown(info.country_code)})`
  const coordinates =
    info.latitude === undefined || info.latitude === null
      ? '-'
      : `${shown(info.latitude)}, ${shown(info.longitude)}`
  return [
    ['Şehir', shown(info.city)],
    ['Bölge', shown(info.region)],
    ['Ülke', country],
    ['ISP', shown(info.org)],
    ['ASN', shown(info.asn)],
    ['Posta', shown(info.postal)],
    ['Timezone', shown(info.timezone)],
    ['Koordinat', coordinates],
  ]
}
