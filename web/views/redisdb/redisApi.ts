// The Redis view's way to the back end: one member per redis_ command, each a single invoke that
// answers the command's result or rejects with its error text.
import { invoke } from '@/platform'

/** The connection settings of a Redis profile, as the view holds them. */
export interface RedisConnectionSpec {
  host: string
  port?: number | string | null
  username?: string | null
  password?: string | null
  db?: number | null
  cluster?: boolean | null
  nodes?: string[] | null
}

export type RedisTypes = Record<string, string>

export interface KeyValue {
  keyType: string
  ttl: number
  value: unknown
  /** Some text of the value held bytes that are not UTF-8 and reads changed. */
  lossy?: boolean
}

function portOf(port: RedisConnectionSpec['port']): number {
  const n = typeof port === 'number' ? port : Number(port)
  return Number.isFinite(n) && n !== 0 && String(port ?? '').trim() !== '' ? n : 6379
}

function orNull(text: string | null | undefined): string | null {
  return text ? text : null
}

export const redisApi = {
  connect(sessionId: string, spec: RedisConnectionSpec): Promise<null> {
    const cluster = spec.cluster === true
    return invoke('redis_connect', {
      sessionId,
      host: spec.host,
      port: portOf(spec.port),
      username: orNull(spec.username),
      password: orNull(spec.password),
      db: spec.db ?? 0,
      cluster,
      nodes: cluster ? (spec.nodes ?? []).map((n) => n.trim()).filter((n) => n !== '') : [],
    })
  },
  keys: (sessionId: string, pattern: string) => invoke<string[]>('redis_keys', { sessionId, pattern }),
  types: (sessionId: string, keys: string[]) => invoke<RedisTypes>('redis_types', { sessionId, keys }),
  get: (sessionId: string, key: string) => invoke<KeyValue>('redis_get', { sessionId, key }),
  set: (sessionId: string, key: string, value: string, ttl?: number | null) =>
    invoke<null>('redis_set', { sessionId, key, value, ttl: ttl ?? null }),
  del: (sessionId: string, key: string) => invoke<null>('redis_del', { sessionId, key }),
  expire: (sessionId: string, key: string, ttl: number) => invoke<null>('redis_expire', { sessionId, key, ttl }),
  command: (sessionId: string, args: string[]) => invoke<unknown>('redis_command', { sessionId, args }),
  /** A command typed in the console: it runs on the console's own connection, so a MULTI, WATCH or
   * SELECT there never holds the connection the view reads and writes on. */
  console: (sessionId: string, args: string[]) => invoke<unknown>('redis_command', { sessionId, args, console: true }),
  close: (sessionId: string) => invoke<null>('redis_close', { sessionId }),
}
