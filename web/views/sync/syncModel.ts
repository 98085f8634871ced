// The records the sync views work with and the pure rules that make them: the service's and the
// back end's records become view records here, with every id as text (commands take numbers; the
// two are never compared directly). Sizes and ages come from web/shared/text/format.ts.
import { formatBytes, formatDateTime, timeAgo } from '@/shared/text/format'

export { formatBytes, formatDateTime, timeAgo }

export const ONLINE_MS = 180_000
export const DEVICE_CACHE_MS = 10_000
export const PREVIEW_TEXT_LIMIT = 200_000
export const DEFAULT_MIRROR_BASE = '~/TrevixSync'

// ---- back-end records -------------------------------------------------------------------------

export interface RootCfg {
  localPath: string
  relPath: string
  kind: string
  mode: string
  enabled: boolean
}
export interface MirrorCfg {
  sourceDeviceId: number
  sourcePath: string
  enabled: boolean
}
export interface ShareMirrorCfg {
  shareId: number
  ownerUsername: string
  deviceId: number
  deviceSlug: string
  path: string
  kind: string
  mode: string
  enabled: boolean
}
export interface SyncConfig {
  deviceId: number | null
  deviceKey: string | null
  slug: string | null
  name: string | null
  roots: RootCfg[]
  mirrors: MirrorCfg[]
  mirrorRoot: string | null
  lastSeq: number
  paused: boolean
  shareMirrors?: ShareMirrorCfg[]
}
export interface ConflictInfo {
  nodeId: number
  path: string
  deviceId: number
  versionId: number
  headVersionId: number
  at: string
}

export function freshConfig(): SyncConfig {
  return { deviceId: null, deviceKey: null, slug: null, name: null, roots: [], mirrors: [], mirrorRoot: null, lastSeq: 0, paused: false }
}

// ---- view records -----------------------------------------------------------------------------

export type Platform = 'windows' | 'linux' | 'macos' | 'android' | 'ios' | 'unknown'
export type MirrorMode = 'all' | 'partial' | 'off'
/** 'unchecked': a file whose copy on this computer has not been looked for yet. */
export type NodeState = 'synced' | 'cloud' | 'local' | 'edited' | 'pending' | 'conflict' | 'error' | 'unchecked'

/** A file of a receive-only mirror edited here, which no longer follows its source. */
export interface EditedCopy {
  deviceId: number
  path: string
  /** The warning it was reported with. */
  message: string
}

export interface SyncStatus {
  state: string
  queued: number
  transferring?: { name: string; progress: number; dir: string } | null
  lastSyncAt?: string | null
  error?: string
  /** Every edited copy the engine knows of now; only in the answer to a status read. */
  editedCopies?: EditedCopy[]
}

export interface SyncDevice {
  id: string
  name: string
  slug: string
  platform: Platform
  isThis: boolean
  online: boolean
  lastSeenAt: string | null
  role: 'view' | 'replace' | 'new'
  rootCount: number
  mirror: MirrorMode
  mirrorPath: string | null
  status: string | null
}

export interface SyncRoot {
  id: string
  deviceId: string
  name: string
  relPath: string
  kind: string
  localPath: string
  access: string
  enabled: boolean
  excludes: string[]
  fileCount: number
  size: number
  updatedAt: string
  mirrored: boolean
}

export interface SyncNode {
  id: string
  rootId: string
  parentId: string | null
  deviceId: string
  path: string
  hash: string | null
  versionId: string | null
  name: string
  type: 'folder' | 'file'
  size: number
  contentType: string
  mtime: string
  version: number
  state: NodeState
  mirrored?: boolean
  editedBy?: string
}

export interface SyncVersion {
  id: string
  nodeId: string
  version: number
  size: number
  hash: string
  createdAt: string
  device: string
  user: string
  note?: string
  isCurrent?: boolean
  isDelete: boolean
  isConflict: boolean
}

export interface ConflictSide {
  device: string
  mtime: string
  size: number
  version: number
}
export interface ConflictEntry {
  id: string
  node: SyncNode
  mine: ConflictSide
  theirs: ConflictSide & { user: string }
}

export interface DeletedEntry {
  id: string
  name: string
  type: 'folder' | 'file'
  path: string
  deletedAt: string
  deletedBy: { device: string; user: string }
  versions: number
  size: number
}

export type ActivityOp = 'add' | 'modify' | 'delete' | 'move' | 'restore' | 'conflict'
export interface ActivityEntry {
  id: string
  at: string
  device: string
  user: string
  op: ActivityOp
  path: string
}

export interface AddRootInput {
  localPath: string
  name: string
  access: 'rw' | 'ro'
  excludes: string[]
}

export interface SyncSettings {
  keepVersions: number | null
  keepDays: number | null
  trashDays: number | null
  clipboardKeepItems: number | null
  clipboardKeepDays: number | null
}
export interface IgnoreRules {
  defaults: string[]
  global: string[]
  device: string[]
}

// ---- display tables ---------------------------------------------------------------------------

export const NODE_STATES: Record<NodeState, { label: string; icon: string }> = {
  synced: { label: 'Eşit', icon: 'pi pi-check-circle' },
  cloud: { label: 'Bulutta', icon: 'pi pi-cloud' },
  local: { label: 'Yerelde', icon: 'pi pi-desktop' },
  // A copy in a receive-only mirror edited here: kept, and no longer following its source.
  edited: { label: 'Yerelde değişti', icon: 'pi pi-pencil' },
  pending: { label: 'Bekliyor', icon: 'pi pi-clock' },
  conflict: { label: 'Çakışma', icon: 'pi pi-exclamation-triangle' },
  error: { label: 'Hata', icon: 'pi pi-times-circle' },
  unchecked: { label: 'Bakılıyor', icon: 'pi pi-spin pi-spinner' },
}

export const platformIcons: Record<Platform, string> = {
  windows: 'pi pi-microsoft',
  linux: 'pi pi-desktop',
  macos: 'pi pi-apple',
  android: 'pi pi-android',
  ios: 'pi pi-mobile',
  unknown: 'pi pi-question-circle',
}

const CONTENT_TYPES: Record<string, string> = {
  md: 'text/markdown',
  txt: 'text/plain',
  log: 'text/plain',
  ts: 'text/plain',
  js: 'text/plain',
  rs: 'text/plain',
  vue: 'text/plain',
  json: 'application/json',
  csv: 'text/csv',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  mp4: 'video/mp4',
  mp3: 'audio/mpeg',
  zip: 'application/zip',
  rar: 'application/vnd.rar',
  '7z': 'application/x-7z-compressed',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  html: 'text/html',
  css: 'text/css',
}

export function contentTypeFor(name: string): string {
  const dot = name.lastIndexOf('.')
  if (dot < 0) return 'application/octet-stream'
  return CONTENT_TYPES[name.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream'
}

export function typeIcon(contentType: string): string {
  const t = contentType || ''
  if (t.startsWith('image/')) return 'pi pi-image'
  if (t.startsWith('video/')) return 'pi pi-video'
  if (t.startsWith('audio/')) return 'pi pi-volume-up'
  if (t.includes('pdf')) return 'pi pi-file-pdf'
  if (t.startsWith('text/')) return 'pi pi-file-edit'
  if (t.includes('zip') || t.includes('rar') || t.includes('7z')) return 'pi pi-box'
  return 'pi pi-file'
}

/** The last non-empty "/"-separated segment, else the path itself, else "/". */
export function baseName(path: string): string {
  const parts = (path || '').split('/').filter(Boolean)
  return parts.at(-1) || path || '/'
}

/** The server path of a new root: Windows drives keep their letter, a user's home folder is dropped. */
export function relPathFor(localPath: string): string {
  const p = localPath.replace(/\\/g, '/').replace(/\/+$/, '')
  const drive = /^([A-Za-z]):\/(.*)$/.exec(p)
  if (drive) return `${drive[1].toUpperCase()}/${drive[2]}`
  const home = /^\/(?:home|Users)\/[^/]+\/(.+)$/.exec(p)
  if (home) return home[1]
  return p.replace(/^\/+/, '')
}

/** "{name} (v{n})" before the last extension, at the end when the name has none. */
export function insertBeforeExtension(name: string, mark: string): string {
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return `${name}${mark}`
  return `${name.slice(0, dot)}${mark}${name.slice(dot)}`
}

/** Patterns from a text split at line breaks and commas, trimmed, empty ones dropped. */
export function splitExcludes(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((part) => part.trim())
    .filter(Boolean)
}

/** Rule lines from a text area: one per line, trimmed, blank lines dropped. */
export function splitRuleLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean)
}

/** The display name a chosen folder suggests: its last segment, "/" and "\" both counting. */
export function folderLabel(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '')
  const parts = trimmed.split(/[\\/]/).filter(Boolean)
  return parts.at(-1) || path
}

/** The folder name a shared device gets under the mirror base. */
export function deviceSlugFor(deviceName: string | null | undefined, deviceId: number | string, now: number): string {
  const source = deviceName || `device-${deviceId}`
  const slug = source
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
  return slug || `device-${now}`
}

// ---- mappers ----------------------------------------------------------------------------------

const PLATFORMS: Platform[] = ['windows', 'linux', 'macos', 'android', 'ios']

export function normalisePlatform(value: unknown): Platform {
  const text = String(value ?? '').toLowerCase()
  return (PLATFORMS as string[]).includes(text) ? (text as Platform) : 'unknown'
}

const idText = (value: unknown): string => (value === null || value === undefined ? '' : String(value))
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : Number(value) || 0)

export function isOnline(lastSeenAt: string | null | undefined, now: number): boolean {
  if (!lastSeenAt) return false
  const seen = new Date(lastSeenAt).getTime()
  return Number.isFinite(seen) && now - seen < ONLINE_MS
}

export function mirrorPathFor(config: SyncConfig, slug: string | null | undefined): string {
  const base = config.mirrorRoot || DEFAULT_MIRROR_BASE
  return slug ? `${base}/${slug}` : base
}

export function mapDevice(raw: Record<string, unknown>, config: SyncConfig, now: number): SyncDevice {
  const id = idText(raw.id)
  const isThis = config.deviceId !== null && id === String(config.deviceId)
  const lastSeenAt = typeof raw.lastSeenAt === 'string' ? raw.lastSeenAt : null
  const status = typeof raw.status === 'string' ? raw.status : null
  const role: SyncDevice['role'] =
    status === 'revoked' ? 'view' : raw.replacedDeviceId !== null && raw.replacedDeviceId !== undefined ? 'replace' : 'new'
  let mirror: MirrorMode = 'off'
  if (!isThis) {
    const own = config.mirrors.filter((m) => m.enabled && String(m.sourceDeviceId) === id)
    mirror = own.some((m) => m.sourcePath === '') ? 'all' : own.length > 0 ? 'partial' : 'off'
  }
  const slug = typeof raw.slug === 'string' ? raw.slug : ''
  return {
    id,
    name: String(raw.name ?? ''),
    slug,
    platform: normalisePlatform(raw.platform),
    isThis,
    online: isThis || isOnline(lastSeenAt, now),
    lastSeenAt,
    role,
    rootCount: 0,
    mirror,
    mirrorPath: isThis ? null : mirrorPathFor(config, slug),
    status,
  }
}

export function mapRoot(raw: RootCfg, deviceId: string, config: SyncConfig): SyncRoot {
  const isThis = config.deviceId !== null && deviceId === String(config.deviceId)
  const mirrored =
    !isThis &&
    config.mirrors.some((m) => m.enabled && String(m.sourceDeviceId) === deviceId && (m.sourcePath === '' || m.sourcePath === raw.relPath))
  return {
    id: `${deviceId}:${raw.relPath}`,
    deviceId,
    name: baseName(raw.relPath),
    relPath: raw.relPath,
    kind: raw.kind,
    localPath: raw.localPath,
    access: raw.mode,
    enabled: raw.enabled,
    excludes: [],
    fileCount: 0,
    size: 0,
    updatedAt: '',
    mirrored,
  }
}

/** Splits a root id at its first ":" into the device id and the server path. */
export function splitRootId(rootId: string): { deviceId: string; relPath: string } {
  const at = rootId.indexOf(':')
  return at < 0 ? { deviceId: rootId, relPath: '' } : { deviceId: rootId.slice(0, at), relPath: rootId.slice(at + 1) }
}

/** A node of a folder listing; a file's state waits for `localState` unless it is in conflict. */
export function mapNode(raw: Record<string, unknown>, rootId: string, parentId: string | null, config: SyncConfig): SyncNode {
  const name = String(raw.name ?? baseName(String(raw.path ?? '')))
  const type = raw.kind === 'dir' ? 'folder' : 'file'
  const deviceId = idText(raw.deviceId)
  const path = String(raw.path ?? '')
  const state: NodeState = raw.hasConflict ? 'conflict' : type === 'folder' ? 'synced' : 'unchecked'
  const node: SyncNode = {
    id: idText(raw.id),
    rootId,
    parentId,
    deviceId,
    path,
    hash: typeof raw.hash === 'string' ? raw.hash : null,
    versionId: raw.versionId === null || raw.versionId === undefined ? null : String(raw.versionId),
    name,
    type,
    size: num(raw.size),
    contentType: contentTypeFor(name),
    mtime: String(raw.mtime || raw.updatedAt || ''),
    version: num(raw.versionNo),
    state,
  }
  if (type === 'folder') {
    node.mirrored = config.mirrors.some(
      (m) =>
        m.enabled &&
        String(m.sourceDeviceId) === deviceId &&
        (m.sourcePath === '' || m.sourcePath === path || path.startsWith(`${m.sourcePath}/`)),
    )
  }
  return node
}

/** The key of one file of one device's tree, as the engine names it. */
export function fileKey(deviceId: string | number, path: string): string {
  return `${deviceId}\n${path}`
}

/** A file's state once this computer was asked where its copy lies (null: nowhere). */
export function localState(localPath: string | null): NodeState {
  return localPath ? 'synced' : 'cloud'
}

export function mapVersion(raw: Record<string, unknown>, nodeId: string): SyncVersion {
  const version: SyncVersion = {
    id: idText(raw.id),
    nodeId,
    version: num(raw.versionNo),
    size: num(raw.size),
    hash: String(raw.hash ?? ''),
    createdAt: String(raw.createdAt ?? ''),
    device: String(raw.authorDeviceName ?? ''),
    user: String(raw.authorUsername ?? ''),
    isDelete: raw.isDelete === true,
    isConflict: raw.isConflict === true,
  }
  if (typeof raw.isCurrent === 'boolean') version.isCurrent = raw.isCurrent
  if (raw.note !== null && raw.note !== undefined) version.note = String(raw.note)
  return version
}

/** A device's name from the list; "#{id}" for one not in it, "sistem" without an id. */
export function deviceName(devices: SyncDevice[], id: unknown): string {
  if (id === null || id === undefined || id === '') return 'sistem'
  return devices.find((d) => d.id === String(id))?.name ?? `#${id}`
}

export function mapActivity(raw: Record<string, unknown>, devices: SyncDevice[]): ActivityEntry {
  const versionNo = num(raw.versionNo)
  const op: ActivityOp = raw.hasConflict ? 'conflict' : raw.isDeleted ? 'delete' : versionNo <= 1 ? 'add' : 'modify'
  return {
    id: idText(raw.seq),
    at: String(raw.updatedAt ?? ''),
    device: deviceName(devices, raw.authorDeviceId),
    user: '',
    op,
    path: `${deviceName(devices, raw.deviceId)}/${String(raw.path ?? '')}`,
  }
}

/** The entries of an activity answer: a bare array or an object carrying `changes`. */
export function activityItems(data: unknown): Record<string, unknown>[] {
  if (Array.isArray(data)) return data
  const changes = (data as { changes?: unknown } | null)?.changes
  return Array.isArray(changes) ? changes : []
}

export function mapDeleted(raw: Record<string, unknown>, devices: SyncDevice[]): DeletedEntry {
  const author = raw.authorDeviceId
  return {
    id: idText(raw.id),
    name: String(raw.name ?? baseName(String(raw.path ?? ''))),
    type: raw.kind === 'dir' ? 'folder' : 'file',
    path: String(raw.path ?? ''),
    deletedAt: String(raw.updatedAt ?? ''),
    deletedBy: { device: devices.find((d) => d.id === idText(author))?.name ?? '?', user: '' },
    versions: num(raw.versionNo),
    size: num(raw.size),
  }
}

/** The mirrors after a whole-device choice, and the mirror base to store with them. */
export function mirrorsForDevice(
  mirrors: MirrorCfg[],
  id: string,
  mode: 'all' | 'off',
  path: string | null | undefined,
  slug: string | null | undefined,
): { mirrors: MirrorCfg[]; mirrorRoot: string | null } {
  const next = mirrors.filter((m) => String(m.sourceDeviceId) !== id)
  if (mode === 'all') next.push({ sourceDeviceId: Number(id), sourcePath: '', enabled: true })
  let mirrorRoot: string | null = null
  if (path) {
    // The chosen folder may be the device's own folder under the base: store the base then.
    const segments = path.split(/[\\/]/)
    const last = segments.filter(Boolean).at(-1)
    mirrorRoot = slug && last === slug ? path.replace(/[\\/]+$/, '').slice(0, -slug.length).replace(/[\\/]+$/, '') || null : path
  }
  return { mirrors: next, mirrorRoot }
}

export function ruleUnion(current: string[], added: string[]): string[] {
  const out: string[] = []
  for (const rule of [...current, ...added]) if (!out.includes(rule)) out.push(rule)
  return out
}

/** A share made to the user, as the service lists it. */
export interface ShareWithMe {
  id: number
  path: string
  kind: string
  ownerUsername: string
  deviceName: string
  deviceId: number
  mode: string
  sinceVersionNo?: number
}

/**
 * The complete share-mirror list after the user flips one share: every share made to the user in
 * order, the clicked one flipped, the others as they are. A share already in the stored list keeps
 * its folder name, so the other mirrors never move; only a new one gets a name from its device.
 */
export function shareMirrorList(
  withMe: ShareWithMe[],
  stored: ShareMirrorCfg[],
  clickedId: number,
  now: number,
): ShareMirrorCfg[] {
  return withMe.map((share) => {
    const known = stored.find((m) => m.shareId === share.id)
    const current = known?.enabled === true
    return {
      shareId: share.id,
      ownerUsername: share.ownerUsername,
      deviceId: share.deviceId,
      deviceSlug: known?.deviceSlug || deviceSlugFor(share.deviceName, share.deviceId, now),
      path: share.path,
      kind: share.kind,
      mode: share.mode,
      enabled: share.id === clickedId ? !current : current,
    }
  })
}

export const DEFAULT_SETTINGS: SyncSettings = {
  keepVersions: 20,
  keepDays: null,
  trashDays: 30,
  clipboardKeepItems: 200,
  clipboardKeepDays: 30,
}

/** Settings as they are sent: an empty field means unlimited and goes out as null. */
export function settingsToSave(values: Record<keyof SyncSettings, unknown>): SyncSettings {
  const out = {} as SyncSettings
  for (const key of Object.keys(DEFAULT_SETTINGS) as (keyof SyncSettings)[]) {
    const value = values[key]
    const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
    out[key] = Number.isFinite(n) ? n : null
  }
  return out
}
