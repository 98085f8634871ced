// The one module through which the sync views reach both sides: the back end's sync commands
// (this computer's registration, roots, mirrors, conflicts, status) and the service's /sync/
// endpoints (every device, the tree, versions, trash, activity, settings, rules and shares).
import { shallowRef } from 'vue'
import { invoke, isShell } from '@/platform'
import { syncStarted } from '@/shared/syncSession'
import { apiClient } from '@/services/apiClient'
import { API_BASE } from '@/services/config'
import { tokenStore } from '@/services/tokenStore'
import { serviceFetch } from '@/services/transport'
import {
  DEVICE_CACHE_MS,
  PREVIEW_TEXT_LIMIT,
  activityItems,
  freshConfig,
  mapActivity,
  mapDeleted,
  mapDevice,
  localState,
  mapNode,
  mapRoot,
  mapVersion,
  mirrorsForDevice,
  relPathFor,
  ruleUnion,
  splitRootId,
  baseName,
  contentTypeFor,
  type ActivityEntry,
  type AddRootInput,
  type ConflictEntry,
  type ConflictInfo,
  type DeletedEntry,
  type EditedCopy,
  type IgnoreRules,
  type MirrorCfg,
  type NodeState,
  type RootCfg,
  type SyncConfig,
  type SyncDevice,
  type SyncNode,
  type SyncRoot,
  type SyncSettings,
  type SyncStatus,
  type SyncVersion,
} from './syncModel'
import { mapFewAtATime } from './fewAtATime'

export const NO_VERSION_INFO = 'Sürüm bilgisi yok'
export const NODE_ID_NEEDED = 'nodeId gerekli'
export const CONFLICT_VERSION_MISSING = 'Çakışma sürümü bulunamadı (sunucudan yeniden yükle)'
export const SAME_SERVER_PATH = 'Bu klasörün buluttaki yolu ({relPath}) başka bir senkron klasöründe zaten kullanılıyor'

/** The service origin the back end talks to: the REST base without its "/api". */
export const syncOrigin = API_BASE.replace(/\/api$/, '')

/** The clock of the device cache (tests replace it). */
export const syncClock = { now: (): number => Date.now() }

type Json = Record<string, unknown>

// ---- requests ---------------------------------------------------------------------------------

function failure(path: string, result: { status: number; error?: string }): Error {
  return new Error(result.error || `${path} (HTTP ${result.status})`)
}

export async function getOrThrow<T = unknown>(path: string): Promise<T> {
  const result = await apiClient.get<T>(path)
  if (!result.ok) throw failure(path, result)
  if (result.data === undefined) throw failure(path, { status: result.status })
  return result.data
}

export async function postOrThrow<T = unknown>(path: string, body?: unknown): Promise<T> {
  const result = await apiClient.post<T>(path, body)
  if (!result.ok) throw failure(path, result)
  return result.data as T
}

export async function putOrThrow<T = unknown>(path: string, body?: unknown): Promise<T> {
  const result = await apiClient.put<T>(path, body)
  if (!result.ok) throw failure(path, result)
  return result.data as T
}

export async function delOrThrow<T = unknown>(path: string): Promise<T> {
  const result = await apiClient.del<T>(path)
  if (!result.ok) throw failure(path, result)
  return result.data as T
}

/** PATCH with a JSON body (the REST client has no PATCH). */
export async function patchJson<T = unknown>(path: string, body: unknown): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  let token: string | null = null
  try {
    token = await tokenStore.get()
  } catch {
    token = null
  }
  if (token) headers.Authorization = `Bearer ${token}`
  const response = await serviceFetch(API_BASE + path, { method: 'PATCH', headers, body: JSON.stringify(body) })
  if (response.status < 200 || response.status > 299) throw new Error(`PATCH ${path}: ${response.status}`)
  const text = await response.text()
  return (text ? JSON.parse(text) : undefined) as T
}

// ---- engine wrappers --------------------------------------------------------------------------

export async function stopSyncEngine(): Promise<void> {
  if (!isShell()) return
  try {
    await invoke('sync_stop')
  } catch {
    // Nothing to stop.
  }
}

export async function readSyncConfig(): Promise<SyncConfig> {
  if (!isShell()) return freshConfig()
  await syncStarted()
  return invoke<SyncConfig>('sync_config')
}

async function quietly(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!isShell()) return
  try {
    await invoke(cmd, args)
  } catch {
    // The engine catches up on its own.
  }
}

// ---- device cache -----------------------------------------------------------------------------

// The signed-in user's devices: forgotten at sign-out.
const deviceCache = shallowRef<{ at: number; list: Json[] } | null>(null)

async function listDevices(force = false): Promise<Json[]> {
  const now = syncClock.now()
  const cached = deviceCache.value
  if (!force && cached && now - cached.at < DEVICE_CACHE_MS) return cached.list
  const list = await getOrThrow<Json[]>('/sync/devices')
  const fresh = { at: syncClock.now(), list: Array.isArray(list) ? list : [] }
  deviceCache.value = fresh
  return fresh.list
}

export function clearDeviceCache(): void {
  deviceCache.value = null
}

async function mappedDevices(force: boolean, config?: SyncConfig): Promise<SyncDevice[]> {
  const [list, cfg] = await Promise.all([listDevices(force), config ? Promise.resolve(config) : readSyncConfig()])
  const now = syncClock.now()
  return list.map((raw) => mapDevice(raw, cfg, now))
}

/** Histories read from the service at once for the list of conflicts. */
const HISTORY_READS_AT_ONCE = 8

/** Names in Turkish order; made once, as a collator per comparison costs a folder of thousands seconds. */
const NAME_ORDER = new Intl.Collator('tr', { sensitivity: 'base' })

const CHOICES: Record<string, string> = { 'keep-both': 'keep_both', mine: 'make_current', theirs: 'take_theirs' }

export type Preview = { kind: 'text'; text: string } | { kind: 'image' | 'pdf'; url: string } | { kind: 'none' }

export interface DemoteRequest {
  maskedEmail: string
  required: boolean
  method: 'totp' | 'email'
}

export interface SharesAnswer {
  byMe: Json[]
  withMe: Json[]
}

// ---- the API ----------------------------------------------------------------------------------

/**
 * A conflict's id: its node and version together. A conflict seen while pulling has version 0,
 * so neither alone tells two conflicts apart (a node id can equal another conflict's version id).
 */
function conflictKey(conflict: ConflictInfo): string {
  return `${conflict.nodeId}:${conflict.versionId}`
}

/** The id of the newest version flagged as a conflict that is not the current one; 0 when none. */
function newestUnresolvedConflict(history: Json[]): number {
  let newest: Json | null = null
  for (const version of history) {
    if (version.isConflict !== true || version.isCurrent === true) continue
    if (!newest || Number(version.versionNo) > Number(newest.versionNo)) newest = version
  }
  return newest ? Number(newest.id) : 0
}

/** One open conflict with both sides' details read from the file's history (starting values
 * where the history cannot be read). */
async function conflictEntry(c: ConflictInfo, config: SyncConfig): Promise<ConflictEntry> {
  const theirs = { device: '?', user: '?', mtime: c.at, size: 0, version: 0 }
  const mine = { device: config.name || 'Bu cihaz', mtime: c.at, size: 0, version: 0 }
  try {
    const versions = await getOrThrow<Json[]>(`/sync/nodes/${c.nodeId}/versions`)
    const head = versions.find((v) => Number(v.id) === c.headVersionId) ?? versions.find((v) => v.isCurrent === true)
    const own = versions.find((v) => Number(v.id) === c.versionId)
    if (head) {
      Object.assign(theirs, {
        device: String(head.authorDeviceName ?? '?'),
        user: String(head.authorUsername ?? '?'),
        mtime: String(head.createdAt ?? c.at),
        size: Number(head.size) || 0,
        version: Number(head.versionNo) || 0,
      })
    }
    if (own) {
      Object.assign(mine, {
        device: String(own.authorDeviceName ?? mine.device),
        mtime: String(own.createdAt ?? c.at),
        size: Number(own.size) || 0,
        version: Number(own.versionNo) || 0,
      })
    }
  } catch {
    // The starting values stand.
  }
  const node: SyncNode = {
    id: String(c.nodeId),
    rootId: '',
    parentId: null,
    deviceId: String(c.deviceId),
    path: c.path,
    hash: null,
    versionId: c.versionId ? String(c.versionId) : null,
    name: baseName(c.path),
    type: 'file',
    size: theirs.size,
    contentType: contentTypeFor(c.path),
    mtime: c.at,
    version: theirs.version,
    state: 'conflict',
  }
  return { id: conflictKey(c), node, mine, theirs }
}

export const syncApi = {
  async isSetUp(): Promise<boolean> {
    return (await readSyncConfig()).deviceId !== null
  },

  async status(): Promise<SyncStatus> {
    if (!isShell()) return { state: 'offline', queued: 0 }
    return statusFrom(await invoke<Json>('sync_status'))
  },

  async pause(paused: boolean): Promise<void> {
    await invoke('sync_pause', { paused })
  },

  devices(): Promise<SyncDevice[]> {
    return mappedDevices(true)
  },

  async renameDevice(id: string, name: string): Promise<void> {
    await patchJson(`/sync/devices/${id}`, { name })
    clearDeviceCache()
  },

  async requestDemoteCode(id: string): Promise<DemoteRequest> {
    const answer = (await postOrThrow<Json>(`/sync/devices/${id}/revoke/request`)) ?? {}
    return {
      maskedEmail: typeof answer.maskedEmail === 'string' ? answer.maskedEmail : '',
      required: answer.required === true,
      method: answer.method === 'totp' ? 'totp' : 'email',
    }
  },

  async demoteDevice(id: string, code: string): Promise<void> {
    await postOrThrow(`/sync/devices/${id}/revoke`, { code })
    clearDeviceCache()
    const config = await readSyncConfig()
    if (config.deviceId !== null && String(config.deviceId) === id) await invoke('sync_unlink')
  },

  async setMirror(id: string, mode: 'all' | 'off', path?: string | null): Promise<void> {
    const config = await readSyncConfig()
    let slug: string | null = null
    if (path) {
      const devices = await listDevices()
      const device = devices.find((d) => String(d.id) === id)
      slug = typeof device?.slug === 'string' ? device.slug : null
    }
    const next = mirrorsForDevice(config.mirrors, id, mode, path, slug)
    await invoke('sync_set_mirrors', next as unknown as Record<string, unknown>)
  },

  async roots(deviceId: string): Promise<SyncRoot[]> {
    const [config, remote] = await Promise.all([
      readSyncConfig(),
      getOrThrow<RootCfg[]>(`/sync/devices/${deviceId}/roots`).catch(() => [] as RootCfg[]),
    ])
    const isThis = config.deviceId !== null && String(config.deviceId) === deviceId
    const list = isThis && config.roots.length > 0 ? config.roots : Array.isArray(remote) ? remote : []
    return list.map((root) => mapRoot(root, deviceId, config))
  },

  async addRoot(deviceId: string, input: AddRootInput): Promise<SyncRoot> {
    const config = await readSyncConfig()
    const relPath = relPathFor(input.localPath)
    // Two roots with one server path would mix two folders in the cloud under one id.
    if (config.roots.some((root) => root.relPath === relPath)) throw new Error(SAME_SERVER_PATH.replace('{relPath}', relPath))
    const root: RootCfg = { localPath: input.localPath, relPath, kind: 'dir', mode: input.access, enabled: true }
    await invoke('sync_set_roots', { roots: [...config.roots, root] })
    if (input.excludes.length > 0) {
      try {
        const path = `/sync/ignore?deviceId=${deviceId}`
        const rules = await getOrThrow<IgnoreRules>(path)
        await putOrThrow(path, ruleUnion(Array.isArray(rules.device) ? rules.device : [], input.excludes))
      } catch {
        // The folder is added; its rules can be set in the settings.
      }
    }
    return {
      ...mapRoot(root, deviceId, config),
      name: input.name,
      excludes: input.excludes,
      mirrored: false,
      updatedAt: new Date().toISOString(),
    }
  },

  async updateRoot(rootId: string, patch: { access?: string; enabled?: boolean; mirrored?: boolean }): Promise<void> {
    const { deviceId, relPath } = splitRootId(rootId)
    const config = await readSyncConfig()
    if (config.deviceId !== null && String(config.deviceId) === deviceId) {
      if (patch.access === undefined && patch.enabled === undefined) return
      const roots = config.roots.map((root) =>
        root.relPath === relPath ? { ...root, mode: patch.access ?? root.mode, enabled: patch.enabled ?? root.enabled } : root,
      )
      await invoke('sync_set_roots', { roots })
      return
    }
    if (patch.mirrored === undefined) return
    const mirrors: MirrorCfg[] = config.mirrors.filter((m) => !(String(m.sourceDeviceId) === deviceId && m.sourcePath === relPath))
    if (patch.mirrored) mirrors.push({ sourceDeviceId: Number(deviceId), sourcePath: relPath, enabled: true })
    await invoke('sync_set_mirrors', { mirrors, mirrorRoot: null })
  },

  async removeRoot(rootId: string): Promise<void> {
    const { relPath } = splitRootId(rootId)
    const config = await readSyncConfig()
    await invoke('sync_set_roots', { roots: config.roots.filter((root) => root.relPath !== relPath) })
  },

  async children(rootId: string, parentId: string | null, at: { deviceId: string; path: string }): Promise<SyncNode[]> {
    const list = await getOrThrow<Json[]>(
      `/sync/nodes?deviceId=${at.deviceId}&path=${encodeURIComponent(at.path)}&includeDeleted=false`,
    )
    const config = await readSyncConfig()
    const raws = Array.isArray(list) ? list : []
    // Whether each file is on this computer is asked later, by `localState`, for the rows shown.
    const nodes = raws.map((raw) => mapNode(raw, rootId, parentId, config))
    return nodes.sort((a, b) => {
      if (a.type !== b.type) return a.type === 'folder' ? -1 : 1
      return NAME_ORDER.compare(a.name, b.name)
    })
  },

  /** Whether a file of the service's tree is on this computer: 'synced' when it is, else 'cloud'. */
  async localState(at: { deviceId: string; path: string }): Promise<NodeState> {
    if (!isShell()) return localState(null)
    const localPath = await invoke<string | null>('sync_local_path', { deviceId: Number(at.deviceId), path: at.path }).catch(() => null)
    return localState(localPath)
  },

  async setNodeMirror(_id: string, on: boolean, at?: { deviceId: string; path: string }): Promise<void> {
    if (!at) return
    const config = await readSyncConfig()
    const mirrors = config.mirrors.filter((m) => !(String(m.sourceDeviceId) === at.deviceId && m.sourcePath === at.path))
    if (on) mirrors.push({ sourceDeviceId: Number(at.deviceId), sourcePath: at.path, enabled: true })
    await invoke('sync_set_mirrors', { mirrors, mirrorRoot: null })
  },

  async downloadNode(
    _id: string,
    at: { deviceId: string; path: string; versionId?: string | null; hash?: string | null },
  ): Promise<void> {
    if (!at.versionId || !at.hash) throw new Error(NO_VERSION_INFO)
    await invoke('sync_download', { deviceId: Number(at.deviceId), path: at.path, versionId: Number(at.versionId), hash: at.hash })
  },

  async versions(nodeId: string): Promise<SyncVersion[]> {
    const list = await getOrThrow<Json[]>(`/sync/nodes/${nodeId}/versions`)
    return (Array.isArray(list) ? list : []).map((raw) => mapVersion(raw, nodeId))
  },

  async versionPreview(versionId: string, contentType: string): Promise<Preview> {
    const isText = contentType.startsWith('text/') || contentType.includes('json') || contentType.includes('xml')
    const isImage = contentType.startsWith('image/')
    const isPdf = contentType === 'application/pdf'
    if (!isText && !isImage && !isPdf) return { kind: 'none' }
    const result = await apiClient.getBlob(`/sync/versions/${versionId}/download?inline=true`)
    if (!result.ok) return { kind: 'none' }
    if (isText) return { kind: 'text', text: (await result.blob.text()).slice(0, PREVIEW_TEXT_LIMIT) }
    if (isImage) return { kind: 'image', url: URL.createObjectURL(result.blob) }
    // Whatever the service says the bytes are, they are shown as a PDF and nothing else.
    const pdf = new Blob([await result.blob.arrayBuffer()], { type: 'application/pdf' })
    return { kind: 'pdf', url: URL.createObjectURL(pdf) }
  },

  versionDownloadUrl(versionId: string): string {
    return `/sync/versions/${versionId}/download`
  },

  async restoreVersion(versionId: string, nodeId?: string | null): Promise<void> {
    if (!nodeId) throw new Error(NODE_ID_NEEDED)
    await postOrThrow(`/sync/nodes/${nodeId}/revert`, { versionId: Number(versionId) })
    await quietly('sync_pull_now')
  },

  async conflicts(): Promise<ConflictEntry[]> {
    if (!isShell()) return []
    const [open, config] = await Promise.all([invoke<ConflictInfo[]>('sync_conflicts'), readSyncConfig()])
    // Thousands of conflicts are read a few at a time, not one after another.
    return mapFewAtATime(open, HISTORY_READS_AT_ONCE, (c) => conflictEntry(c, config))
  },

  async resolveConflict(id: string, choice: 'keep-both' | 'mine' | 'theirs'): Promise<void> {
    const action = CHOICES[choice]
    const open = await invoke<ConflictInfo[]>('sync_conflicts')
    const conflict = open.find((c) => conflictKey(c) === id)
    if (!conflict) throw new Error(CONFLICT_VERSION_MISSING)
    let versionId = conflict.versionId
    if (!versionId) {
      // A conflict seen while pulling does not know its version: the node's history does.
      const history = await getOrThrow<Json[]>(`/sync/nodes/${conflict.nodeId}/versions`).catch(() => [] as Json[])
      versionId = newestUnresolvedConflict(Array.isArray(history) ? history : [])
    }
    if (!versionId) throw new Error(CONFLICT_VERSION_MISSING)
    await postOrThrow(`/sync/versions/${versionId}/resolve`, { action })
    await invoke('sync_conflict_done', { nodeId: conflict.nodeId })
    await quietly('sync_pull_now')
  },

  async deleted(): Promise<DeletedEntry[]> {
    const [list, devices] = await Promise.all([getOrThrow<Json[]>('/sync/trash'), mappedDevices(false).catch(() => [])])
    return (Array.isArray(list) ? list : []).map((raw) => mapDeleted(raw, devices))
  },

  async deletedVersions(nodeId: string): Promise<SyncVersion[]> {
    return (await syncApi.versions(nodeId)).filter((v) => !v.isDelete)
  },

  async restoreDeleted(nodeId: string, versionId?: string | null): Promise<void> {
    await postOrThrow(`/sync/nodes/${nodeId}/restore`, versionId ? { versionId: Number(versionId) } : {})
    await quietly('sync_pull_now')
  },

  async activity(limit = 50): Promise<ActivityEntry[]> {
    const devices = await mappedDevices(false).catch(() => [] as SyncDevice[])
    const data = await getOrThrow<unknown>(`/sync/activity?limit=${limit}`)
    // The service is asked for `limit` entries; a longer answer is cut there.
    return activityItems(data).slice(0, limit).map((raw) => mapActivity(raw, devices))
  },

  settings(): Promise<SyncSettings> {
    return getOrThrow<SyncSettings>('/sync/settings')
  },

  async saveSettings(values: SyncSettings): Promise<void> {
    await putOrThrow('/sync/settings', values)
  },

  ignore(deviceId?: string | null): Promise<IgnoreRules> {
    return getOrThrow<IgnoreRules>(deviceId ? `/sync/ignore?deviceId=${deviceId}` : '/sync/ignore')
  },

  async saveIgnore(list: string[], deviceId?: string | null): Promise<void> {
    await putOrThrow(deviceId ? `/sync/ignore?deviceId=${deviceId}` : '/sync/ignore', list)
  },

  async shares(): Promise<SharesAnswer> {
    const answer = await getOrThrow<Partial<SharesAnswer>>('/sync/shares')
    return { byMe: Array.isArray(answer.byMe) ? answer.byMe : [], withMe: Array.isArray(answer.withMe) ? answer.withMe : [] }
  },

  createShare(nodeId: number, friendUserId: number, mode: string): Promise<unknown> {
    return postOrThrow('/sync/shares', { nodeId, friendUserId, mode })
  },

  async updateShare(id: string | number, mode: string): Promise<void> {
    await patchJson(`/sync/shares/${id}`, { mode })
  },

  async removeShare(id: string | number): Promise<void> {
    await delOrThrow(`/sync/shares/${id}`)
  },

  pullNow: () => quietly('sync_pull_now'),
  rescan: () => quietly('sync_rescan'),
  async unlink(): Promise<void> {
    await invoke('sync_unlink')
  },
}

/** A status as the page keeps it: the transfer reduced to three fields, no error when none. */
export function statusFrom(raw: Json): SyncStatus {
  const t = raw.transferring as Json | null | undefined
  const status: SyncStatus = {
    state: String(raw.state ?? 'idle'),
    queued: Number(raw.queued) || 0,
    transferring: t ? { name: String(t.name ?? ''), progress: Number(t.progress) || 0, dir: String(t.dir ?? '') } : null,
    lastSyncAt: (raw.lastSyncAt as string | null | undefined) ?? null,
  }
  if (raw.error !== null && raw.error !== undefined) status.error = String(raw.error)
  if (Array.isArray(raw.editedCopies)) status.editedCopies = (raw.editedCopies as Json[]).flatMap(editedCopyFrom)
  return status
}

function editedCopyFrom(raw: Json): EditedCopy[] {
  const { deviceId, path, message } = raw ?? {}
  return typeof deviceId === 'number' && typeof path === 'string' && typeof message === 'string' && message ? [{ deviceId, path, message }] : []
}
