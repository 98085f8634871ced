// The network tools of the shell, one command each.
import { invoke } from '@/platform'

export interface HttpResult {
  ok: boolean
  status: number
  statusText: string
  headers: [string, string][]
  elapsedMs: number
  finalUrl: string
  serverIp: string | null
}

export interface DnsRecord {
  type: string
  value: string
}

export interface PingResult {
  host: string
  port: number
  sent: number
  received: number
  timesMs: number[]
  avgMs: number | null
  minMs: number | null
  maxMs: number | null
  /** Why the last failed attempt failed (unknown name, closed port, time-out); null when none did. */
  failure: string | null
}

/** What the IP-information service says of an address (its JSON, passed through unchanged). */
export type IpInfo = Record<string, unknown>

export const netApi = {
  http: (url: string, method = 'GET') => invoke<HttpResult>('net_http', { url, method }),
  dns: (name: string) => invoke<DnsRecord[]>('net_dns', { name }),
  ping: (host: string, port: number, count: number) =>
    invoke<PingResult>('net_tcp_ping', { host, port, count }),
  ipInfo: (query = '') => invoke<IpInfo>('net_ip_info', { query }),
}
