// What each view's connection form stores in a saved profile, the fields it needs before saving,
// the name it falls back to and the facts line of a saved row. Secrets (password, private key)
// are stored only when the user ticked the form's box for them.
import type { ConnectionProfile, ConnectionType } from './savedConnections'

export const SAVE_PASSWORD_LABEL = 'Parolayı bağlantıyla birlikte kaydet'
export const SAVE_KEY_LABEL = 'Anahtarı bağlantıyla birlikte kaydet'

/** The typed port, or `fallback` when the field is empty, 0 or not a number. */
export function portOr(port: unknown, fallback: number): number {
  if (port === '' || port === null || port === undefined) return fallback
  const n = typeof port === 'number' ? port : Number(port)
  return Number.isFinite(n) && n !== 0 ? n : fallback
}

export interface SshForm {
  name?: string
  host: string
  port?: number | string | null
  username: string
  password?: string
  privateKey?: string
  savePassword?: boolean
  saveKey?: boolean
}

export interface DatabaseForm {
  name?: string
  dbType?: string
  host: string
  port?: number | string | null
  database: string
  username: string
  password?: string
  savePassword?: boolean
}

export interface RedisForm {
  name?: string
  host: string
  port?: number | string | null
  username?: string
  password?: string
  db?: number | string | null
  cluster?: boolean
  /** One address per line, or a list. */
  nodes?: string | string[]
  savePassword?: boolean
}

export function sshConnectionData(form: SshForm): Record<string, unknown> {
  const data: Record<string, unknown> = { host: form.host, port: portOr(form.port, 22), username: form.username }
  if (form.password && form.savePassword) data.password = form.password
  if (form.privateKey && form.saveKey) data.privateKey = form.privateKey
  return data
}

export function databaseConnectionData(form: DatabaseForm): Record<string, unknown> {
  const data: Record<string, unknown> = {
    dbType: form.dbType || 'postgresql',
    host: form.host,
    port: portOr(form.port, 5432),
    database: form.database,
    username: form.username,
  }
  if (form.password && form.savePassword) data.password = form.password
  return data
}

export function nodeList(nodes: RedisForm['nodes']): string[] {
  const lines = Array.isArray(nodes) ? nodes : (nodes ?? '').split('\n')
  return lines.map((line) => String(line).trim()).filter((line) => line !== '')
}

export function redisConnectionData(form: RedisForm): Record<string, unknown> {
  const db = form.db === '' || form.db === null || form.db === undefined ? NaN : Number(form.db)
  const data: Record<string, unknown> = { host: form.host, port: portOr(form.port, 6379) }
  if (form.username) data.username = form.username
  if (form.password && form.savePassword) data.password = form.password
  data.db = Number.isFinite(db) ? db : 0
  if (form.cluster) {
    data.cluster = true
    const nodes = nodeList(form.nodes)
    if (nodes.length) data.nodes = nodes
  }
  return data
}

/** The text shown when a required field is missing, or null when the form may be saved. */
export function missingFieldsText(type: ConnectionType, form: Record<string, unknown>): string | null {
  const blank = (key: string) => !String(form[key] ?? '').trim()
  if (type === 'ssh') return blank('host') || blank('username') ? 'Host ve kullanıcı adı gerekli' : null
  if (type === 'database')
    return blank('host') || blank('database') || blank('username') ? 'Host, veritabanı ve kullanıcı gerekli' : null
  return blank('host') ? 'Host gerekli' : null
}

/** The name typed into the form, else the type's default built from the form. */
export function profileName(type: ConnectionType, form: Record<string, unknown>, data: Record<string, unknown>): string {
  const typed = String(form.name ?? '').trim()
  if (typed) return typed
  if (type === 'ssh') return `${data.username}@${data.host}`
  if (type === 'database') return `${data.database}@${data.host}`
  return `${data.host}:${data.port}`
}

/** The name a saved row shows: its name, else the database name (database rows), else the host. */
export function rowTitle(type: ConnectionType, profile: ConnectionProfile): string {
  const data = profile.connectionData ?? {}
  if (profile.name) return profile.name
  if (type === 'database' && data.database) return String(data.database)
  return String(data.host ?? '')
}

/** The facts line under a saved row's name. */
export function factsLine(type: ConnectionType, profile: ConnectionProfile): string {
  const data = profile.connectionData ?? {}
  if (type === 'ssh') return `${data.username ?? ''}@${data.host ?? ''}:${data.port ?? ''}`
  if (type === 'database') return `${data.username ?? ''}@${data.host ?? ''}/${data.database ?? ''}`
  const where = `${data.host ?? ''}:${data.port ?? ''} · `
  if (data.cluster) return `${where}cluster · ${1 + nodeList(data.nodes as string[] | undefined).length} düğüm`
  return `${where}db${data.db ?? 0}`
}
