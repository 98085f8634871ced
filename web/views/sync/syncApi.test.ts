import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const ipc = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  invoke: ipc.invoke,
  listen: ipc.listen,
  isShell: ipc.isShell,
}))
const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

import { CONFLICT_VERSION_MISSING, clearDeviceCache, syncApi, syncClock } from './syncApi'
import {
  contentTypeFor,
  deviceSlugFor,
  freshConfig,
  insertBeforeExtension,
  mapDevice,
  mapRoot,
  relPathFor,
  shareMirrorList,
  splitExcludes,
  typeIcon,
  type ShareWithMe,
  type SyncConfig,
} from './syncModel'
import { resetSyncListening, useSyncStore } from './syncStore'
import { statusLine } from './syncViewRules'

type Answer = { ok: true; status: number; data?: unknown } | { ok: false; status: number; error: string }
let config: SyncConfig
let service: Record<string, Answer | (() => Answer)>

const ok = (data: unknown): Answer => ({ ok: true, status: 200, data })
const fail = (status: number, error = ''): Answer => ({ ok: false, status, error })

function answer(method: string, path: string): Answer {
  const entry = service[`${method} ${path}`]
  if (!entry) return fail(404, `no ${method} ${path}`)
  return typeof entry === 'function' ? entry() : entry
}

function commands(name: string) {
  return ipc.invoke.mock.calls.filter(([cmd]) => cmd === name).map(([, args]) => args)
}

const requests = (method: 'get' | 'post' | 'put', path: string) => api[method].mock.calls.filter(([p]) => p === path)

let commandAnswers: Record<string, unknown>

beforeEach(() => {
  setActivePinia(createPinia())
  clearDeviceCache()
  resetSyncListening()
  syncClock.now = () => 1_000_000
  config = { ...freshConfig(), deviceId: 7, name: 'Dizüstü', roots: [], mirrors: [] }
  service = {}
  commandAnswers = {}
  ipc.isShell.mockReturnValue(true)
  ipc.invoke.mockReset().mockImplementation(async (cmd: string) => {
    if (cmd === 'sync_config') return config
    if (cmd in commandAnswers) {
      const value = commandAnswers[cmd]
      if (value instanceof Error) throw value.message
      return value
    }
    return null
  })
  ipc.listen.mockReset().mockResolvedValue(() => {})
  for (const method of ['get', 'post', 'put', 'del'] as const) {
    api[method].mockReset().mockImplementation(async (path: string) => answer(method.toUpperCase(), path))
  }
})

describe('display rules', () => {
  it.each([
    ['c:\\Users\\ayse\\Belgeler\\', 'C/Users/ayse/Belgeler'],
    ['/home/u/x', 'x'],
    ['/home/u/x/y/', 'x/y'],
    ['/Users/u/x', 'x'],
    ['/srv/data', 'srv/data'],
    ['//srv/data', 'srv/data'],
  ])('relPathFor(%s) is %s', (local, rel) => {
    expect(relPathFor(local)).toBe(rel)
  })

  it.each([
    ['Notlar.MD', 'text/markdown', 'pi pi-file-edit'],
    ['a.tar.gz', 'application/octet-stream', 'pi pi-file'],
    ['foto.JPeG', 'image/jpeg', 'pi pi-image'],
    ['rapor.pdf', 'application/pdf', 'pi pi-file-pdf'],
    ['arsiv.7z', 'application/x-7z-compressed', 'pi pi-box'],
    ['film.mp4', 'video/mp4', 'pi pi-video'],
    ['Makefile', 'application/octet-stream', 'pi pi-file'],
  ])('%s is %s with icon %s', (name, type, icon) => {
    expect(contentTypeFor(name)).toBe(type)
    expect(typeIcon(type)).toBe(icon)
  })

  it.each([
    ['rapor.pdf', 'rapor (v3).pdf'],
    ['yedek.tar.gz', 'yedek.tar (v3).gz'],
    ['Makefile', 'Makefile (v3)'],
    ['.env', '.env (v3)'],
  ])('a download of %s is named %s', (name, named) => {
    expect(insertBeforeExtension(name, ' (v3)')).toBe(named)
  })

  it('splits exclusions at line breaks and commas, trimmed', () => {
    expect(splitExcludes(' node_modules/ , *.tmp\n\n  build/ ,')).toEqual(['node_modules/', '*.tmp', 'build/'])
  })
})

describe('status line', () => {
  const now = Date.parse('2024-01-31T12:00:00Z')
  it.each([
    [{ state: 'syncing', queued: 1, transferring: { name: 'a.txt', progress: 0.456, dir: 'up' } }, '↑ a.txt · %46', 46],
    [{ state: 'syncing', queued: 1, transferring: { name: 'b.bin', progress: 1, dir: 'down' } }, '↓ b.bin · %100', 100],
    [{ state: 'offline', queued: 0, lastSyncAt: '2024-01-31T11:55:00Z' }, 'Sunucuya ulaşılamıyor · son başarılı eşitleme 5 dk önce', null],
    [{ state: 'error', queued: 0, error: 'Disk dolu' }, 'Disk dolu', null],
    [{ state: 'error', queued: 0 }, 'Bilinmeyen hata', null],
    [{ state: 'idle', queued: 3 }, '3 öğe sırada', null],
    [{ state: 'idle', queued: 0, lastSyncAt: '2024-01-31T11:59:30Z' }, 'Her şey güncel · son eşitleme şimdi', null],
  ])('%o reads "%s"', (status, text, progress) => {
    expect(statusLine(status, now)).toEqual({ text, progress })
  })
})

describe('device mapping', () => {
  const now = Date.parse('2024-01-31T12:00:00Z')
  const ago = (s: number) => new Date(now - s * 1000).toISOString()

  it('counts a device online under 180 s, this device always', () => {
    expect(mapDevice({ id: 3, lastSeenAt: ago(179) }, config, now).online).toBe(true)
    expect(mapDevice({ id: 3, lastSeenAt: ago(180) }, config, now).online).toBe(false)
    expect(mapDevice({ id: 7, lastSeenAt: null }, config, now)).toMatchObject({ isThis: true, online: true, mirror: 'off', mirrorPath: null })
  })

  it.each([
    [{ status: 'revoked', replacedDeviceId: 2 }, 'view'],
    [{ status: 'active', replacedDeviceId: 2 }, 'replace'],
    [{ status: 'active', replacedDeviceId: null }, 'new'],
  ])('role of %o is %s', (raw, role) => {
    expect(mapDevice({ id: 3, ...raw }, config, now).role).toBe(role)
  })

  it('reads the mirror mode and path from the configured mirrors', () => {
    const withMirrors = (mirrors: SyncConfig['mirrors'], mirrorRoot: string | null = null) => ({ ...config, mirrors, mirrorRoot })
    const device = { id: 3, slug: 'tel' }
    expect(mapDevice(device, withMirrors([]), now)).toMatchObject({ mirror: 'off', mirrorPath: '~/TrevixSync/tel' })
    expect(mapDevice(device, withMirrors([{ sourceDeviceId: 3, sourcePath: 'Docs', enabled: true }]), now).mirror).toBe('partial')
    expect(mapDevice(device, withMirrors([{ sourceDeviceId: 3, sourcePath: 'Docs', enabled: false }]), now).mirror).toBe('off')
    expect(
      mapDevice(device, withMirrors([{ sourceDeviceId: 3, sourcePath: '', enabled: true }], '/data/ayna'), now),
    ).toMatchObject({ mirror: 'all', mirrorPath: '/data/ayna/tel' })
    // Another device's id must not match by text prefix or type.
    expect(mapDevice({ id: 33 }, withMirrors([{ sourceDeviceId: 3, sourcePath: '', enabled: true }]), now).mirror).toBe('off')
    const root = mapRoot({ localPath: '', relPath: 'Docs', kind: 'dir', mode: 'rw', enabled: true }, '3', withMirrors([{ sourceDeviceId: 3, sourcePath: 'Docs', enabled: true }]))
    expect(root).toMatchObject({ id: '3:Docs', name: 'Docs', mirrored: true })
  })
})

describe('mirrors', () => {
  beforeEach(() => {
    service['GET /sync/devices'] = ok([{ id: 3, name: 'Mac', slug: 'c' }])
  })

  it.each([
    ['the slug as last component is dropped with its separators', '/home/u/ayna/c/', '/home/u/ayna'],
    ['a path that merely ends with the slug is kept', '/home/u/mac', '/home/u/mac'],
    ['a Windows path', 'D:\\Ayna\\c', 'D:\\Ayna'],
  ])('%s', async (_, path, mirrorRoot) => {
    await syncApi.setMirror('3', 'all', path)
    expect(commands('sync_set_mirrors')).toEqual([{ mirrors: [{ sourceDeviceId: 3, sourcePath: '', enabled: true }], mirrorRoot }])
  })

  it('"off" drops every mirror of the device, single folders too, and stores no base', async () => {
    config.mirrors = [
      { sourceDeviceId: 3, sourcePath: '', enabled: true },
      { sourceDeviceId: 3, sourcePath: 'Docs', enabled: true },
      { sourceDeviceId: 4, sourcePath: 'Foto', enabled: true },
    ]
    await syncApi.setMirror('3', 'off')
    expect(commands('sync_set_mirrors')).toEqual([{ mirrors: [{ sourceDeviceId: 4, sourcePath: 'Foto', enabled: true }], mirrorRoot: null }])
  })

  it('splits a root id at its first ":" only', async () => {
    config.roots = [
      { localPath: 'C:\\a:b', relPath: 'C/a:b', kind: 'dir', mode: 'rw', enabled: true },
      { localPath: '/home/u/x', relPath: 'x', kind: 'dir', mode: 'rw', enabled: true },
    ]
    await syncApi.updateRoot('7:C/a:b', { access: 'ro' })
    expect(commands('sync_set_roots')[0]).toEqual({ roots: [{ ...config.roots[0], mode: 'ro' }, config.roots[1]] })
    await syncApi.removeRoot('7:C/a:b')
    expect(commands('sync_set_roots')[1]).toEqual({ roots: [config.roots[1]] })
    await syncApi.updateRoot('3:Ev:Foto', { mirrored: true })
    expect(commands('sync_set_mirrors')[0]).toEqual({ mirrors: [{ sourceDeviceId: 3, sourcePath: 'Ev:Foto', enabled: true }], mirrorRoot: null })
  })
})

describe('device cache', () => {
  it('answers from the cache for 10 s; devices always asks', async () => {
    let calls = 0
    service['GET /sync/devices'] = () => ok([{ id: 3, name: `Mac ${++calls}`, slug: 'mac' }])
    service['GET /sync/activity?limit=5'] = ok([{ seq: 1, deviceId: 3, authorDeviceId: 3, path: 'a', versionNo: 1 }])

    expect((await syncApi.activity(5))[0].device).toBe('Mac 1')
    syncClock.now = () => 1_009_999
    expect((await syncApi.activity(5))[0].device).toBe('Mac 1')
    syncClock.now = () => 1_010_000
    expect((await syncApi.activity(5))[0].device).toBe('Mac 2')
    expect((await syncApi.devices())[0].name).toBe('Mac 3')
    expect((await syncApi.devices())[0].name).toBe('Mac 4')
    expect(requests('get', '/sync/devices')).toHaveLength(4)
  })
})

describe('activity', () => {
  it.each([
    ['a bare array', (list: unknown[]) => list],
    ['an object with changes', (list: unknown[]) => ({ changes: list })],
  ])('reads %s', async (_, shape) => {
    service['GET /sync/devices'] = ok([{ id: 3, name: 'Mac' }])
    service['GET /sync/activity?limit=50'] = ok(
      shape([
        { seq: 9, deviceId: 3, authorDeviceId: 3, path: 'a.txt', versionNo: 1 },
        { seq: 8, deviceId: 3, authorDeviceId: 99, path: 'b.txt', versionNo: 4 },
        { seq: 7, deviceId: 3, authorDeviceId: null, path: 'c.txt', isDeleted: true },
        { seq: 6, deviceId: 3, authorDeviceId: 3, path: 'd.txt', hasConflict: true, isDeleted: true },
      ]),
    )
    expect((await syncApi.activity()).map((a) => [a.id, a.device, a.op, a.path])).toEqual([
      ['9', 'Mac', 'add', 'Mac/a.txt'],
      ['8', '#99', 'modify', 'Mac/b.txt'],
      ['7', 'sistem', 'delete', 'Mac/c.txt'],
      ['6', 'Mac', 'conflict', 'Mac/d.txt'],
    ])
  })

  it('keeps no more entries than it asked for', async () => {
    service['GET /sync/devices'] = ok([])
    service['GET /sync/activity?limit=30'] = ok(Array.from({ length: 5000 }, (_, i) => ({ seq: 5000 - i, deviceId: 3, path: `f${i}` })))
    const list = await syncApi.activity(30)
    expect(list.map((a) => a.id)).toEqual(Array.from({ length: 30 }, (_, i) => String(5000 - i)))
  })
})

describe('children', () => {
  it('answers with the listing alone: folders first, then files by name, their local state not yet known', async () => {
    service['GET /sync/nodes?deviceId=7&path=Docs&includeDeleted=false'] = ok([
      ...Array.from({ length: 200 }, (_, i) => ({ id: i + 1, deviceId: 7, path: `Docs/f${String(199 - i).padStart(3, '0')}.txt`, kind: 'file' })),
      { id: 500, deviceId: 7, path: 'Docs/çakışan.txt', kind: 'file', hasConflict: true },
      { id: 999, deviceId: 7, path: 'Docs/alt', kind: 'dir' },
    ])
    ipc.invoke.mockImplementation(async (cmd: string) => (cmd === 'sync_config' ? config : null))
    const nodes = await syncApi.children('7:Docs', null, { deviceId: '7', path: 'Docs' })
    expect(nodes.slice(0, 3).map((n) => [n.name, n.state])).toEqual([
      ['alt', 'synced'],
      ['çakışan.txt', 'conflict'],
      ['f000.txt', 'unchecked'],
    ])
    expect(nodes.filter((n) => n.state === 'unchecked')).toHaveLength(200)
    expect(commands('sync_local_path')).toHaveLength(0)
  })
})

describe('localState', () => {
  const at = { deviceId: '7', path: 'Docs/a.txt' }

  it.each([
    ['a file on this computer', async () => '/home/ayse/Docs/a.txt', 'synced'],
    ['a file only in the cloud', async () => null, 'cloud'],
    ['a check that fails', async () => Promise.reject('okunamadı'), 'cloud'],
  ] as [string, () => Promise<unknown>, string][])('%s', async (_name, answer, state) => {
    ipc.invoke.mockImplementation(answer)
    await expect(syncApi.localState(at)).resolves.toBe(state)
    expect(commands('sync_local_path')).toEqual([{ deviceId: 7, path: 'Docs/a.txt' }])
  })

  it('outside the desktop app a file is only in the cloud, without asking', async () => {
    ipc.isShell.mockReturnValueOnce(false)
    await expect(syncApi.localState(at)).resolves.toBe('cloud')
    expect(ipc.invoke).not.toHaveBeenCalled()
  })
})

describe('addRoot', () => {
  const input = { localPath: '/home/ayse/Belgeler', name: 'Belgeler', access: 'rw' as const, excludes: ['*.tmp', 'node_modules/'] }

  it('adds the root and merges its exclusions into the device rules', async () => {
    service['GET /sync/ignore?deviceId=7'] = ok({ defaults: [], global: [], device: ['node_modules/', 'dist/'] })
    service['PUT /sync/ignore?deviceId=7'] = ok([])
    const root = await syncApi.addRoot('7', input)
    expect(root).toMatchObject({ id: '7:Belgeler', name: 'Belgeler', excludes: input.excludes, mirrored: false })
    expect(commands('sync_set_roots')).toEqual([{ roots: [{ localPath: '/home/ayse/Belgeler', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }] }])
    expect(requests('put', '/sync/ignore?deviceId=7')[0][1]).toEqual(['node_modules/', 'dist/', '*.tmp'])
  })

  it('still answers the root when the rules cannot be read', async () => {
    service['GET /sync/ignore?deviceId=7'] = fail(500, 'bozuk')
    await expect(syncApi.addRoot('7', input)).resolves.toMatchObject({ relPath: 'Belgeler' })
    expect(requests('put', '/sync/ignore?deviceId=7')).toHaveLength(0)
  })

  it('refuses a folder whose server path another root has', async () => {
    config.roots = [{ localPath: '/home/mehmet/Belgeler', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }]
    await expect(syncApi.addRoot('7', input)).rejects.toThrow('(Belgeler)')
    expect(commands('sync_set_roots')).toHaveLength(0)
  })

  it('fails with the command text when the roots cannot be set', async () => {
    commandAnswers.sync_set_roots = new Error('Yazılamadı')
    await expect(syncApi.addRoot('7', input)).rejects.toBe('Yazılamadı')
  })
})

describe('conflicts', () => {
  const pulled = { nodeId: 40, path: 'Docs/a.txt', deviceId: 7, versionId: 0, headVersionId: 0, at: '2024-01-31T12:00:00Z' }

  it('resolves a conflict recorded without its version through the node history', async () => {
    commandAnswers.sync_conflicts = [pulled]
    // The newest flagged version that is not current, whatever order the history comes in.
    service['GET /sync/nodes/40/versions'] = ok([
      { id: 49, versionNo: 1, isConflict: true },
      { id: 53, versionNo: 4, isCurrent: true, isConflict: true },
      { id: 51, versionNo: 2, isConflict: true },
      { id: 52, versionNo: 3, isConflict: true },
      { id: 50, versionNo: 1 },
    ])
    service['POST /sync/versions/52/resolve'] = ok({ ok: true })
    await syncApi.resolveConflict('40:0', 'keep-both')
    expect(requests('post', '/sync/versions/52/resolve')[0][1]).toEqual({ action: 'keep_both' })
    expect(commands('sync_conflict_done')).toEqual([{ nodeId: 40 }])
    expect(commands('sync_pull_now')).toHaveLength(1)
  })

  it('refuses when the history holds no conflict version, or the id is unknown', async () => {
    commandAnswers.sync_conflicts = [pulled]
    service['GET /sync/nodes/40/versions'] = ok([{ id: 50, versionNo: 1, isCurrent: true }])
    await expect(syncApi.resolveConflict('40:0', 'mine')).rejects.toThrow(CONFLICT_VERSION_MISSING)
    await expect(syncApi.resolveConflict('41:0', 'mine')).rejects.toThrow(CONFLICT_VERSION_MISSING)
    expect(commands('sync_conflict_done')).toHaveLength(0)
  })

  it('builds both sides from the versions, keeping the start values when they cannot be read', async () => {
    commandAnswers.sync_conflicts = [{ ...pulled, versionId: 51, headVersionId: 52 }, { ...pulled, nodeId: 41, versionId: 0 }]
    service['GET /sync/nodes/40/versions'] = ok([
      { id: 52, versionNo: 3, size: 30, authorDeviceName: 'Mac', authorUsername: 'mehmet', createdAt: 't3' },
      { id: 51, versionNo: 2, size: 20, authorDeviceName: 'Dizüstü', createdAt: 't2' },
    ])
    const [one, two] = await syncApi.conflicts()
    expect(one).toMatchObject({
      id: '40:51',
      mine: { device: 'Dizüstü', version: 2, size: 20 },
      theirs: { device: 'Mac', user: 'mehmet', version: 3 },
    })
    expect(two).toMatchObject({ id: '41:0', mine: { device: 'Dizüstü', version: 0 }, theirs: { device: '?', user: '?' } })
  })

  it('reads the histories of many conflicts a few at a time, keeping their order', async () => {
    commandAnswers.sync_conflicts = Array.from({ length: 100 }, (_, i) => ({ ...pulled, nodeId: i + 1, path: `f${i}.txt`, versionId: 1000 + i }))
    let underWay = 0
    let most = 0
    api.get.mockImplementation(async (path: string) => {
      underWay += 1
      most = Math.max(most, underWay)
      await new Promise((resolve) => setTimeout(resolve, 1))
      underWay -= 1
      const nodeId = Number(path.split('/')[3])
      return ok([{ id: 1000 + nodeId - 1, versionNo: nodeId, authorDeviceName: 'Dizüstü' }])
    })
    const entries = await syncApi.conflicts()
    expect(entries.map((e) => [e.node.path, e.mine.version])).toEqual(Array.from({ length: 100 }, (_, i) => [`f${i}.txt`, i + 1]))
    expect(most).toBeGreaterThan(1)
    expect(most).toBeLessThanOrEqual(8)
  })

  it('tells a pulled conflict from another whose version id equals its node id', async () => {
    const a = { ...pulled, nodeId: 51, path: 'a.txt' }
    const b = { ...pulled, nodeId: 60, path: 'b.txt', versionId: 51, headVersionId: 52 }
    commandAnswers.sync_conflicts = [b, a]
    service['GET /sync/nodes/51/versions'] = ok([{ id: 70, versionNo: 2, isConflict: true }])
    service['GET /sync/nodes/60/versions'] = ok([])
    service['POST /sync/versions/70/resolve'] = ok({ ok: true })
    const entries = await syncApi.conflicts()
    const shownA = entries.find((entry) => entry.node.path === 'a.txt')!
    await syncApi.resolveConflict(shownA.id, 'theirs')
    expect(requests('post', '/sync/versions/70/resolve')).toHaveLength(1)
    expect(commands('sync_conflict_done')).toEqual([{ nodeId: 51 }])
  })

  it('answers nothing outside the app', async () => {
    ipc.isShell.mockReturnValue(false)
    expect(await syncApi.conflicts()).toEqual([])
    expect(await syncApi.status()).toEqual({ state: 'offline', queued: 0 })
    expect(await syncApi.isSetUp()).toBe(false)
  })
})

describe('share mirrors', () => {
  const share = (id: number, deviceName: string): ShareWithMe => ({
    id,
    path: `p${id}`,
    kind: 'dir',
    ownerUsername: 'mehmet',
    deviceName,
    deviceId: 10 + id,
    mode: 'rw',
  })

  it('names a new device folder from its device, by time when nothing of it is left', () => {
    expect(deviceSlugFor('Mehmet’in Mac’i', 1, 5)).toBe('mehmet-in-mac-i')
    expect(deviceSlugFor('çşğ', 1, 5)).toBe('device-5')
    expect(deviceSlugFor('', 12, 5)).toBe('device-12')
  })

  it('flips only the clicked share and keeps the stored folder names of the others', () => {
    const stored = [{ shareId: 1, ownerUsername: 'mehmet', deviceId: 11, deviceSlug: 'eski-ad', path: 'p1', kind: 'dir', mode: 'rw', enabled: true }]
    const list = shareMirrorList([share(1, 'Yeni ad'), share(2, 'Tablet')], stored, 2, 5)
    expect(list.map((m) => [m.shareId, m.deviceSlug, m.enabled])).toEqual([
      [1, 'eski-ad', true],
      [2, 'tablet', true],
    ])
  })
})

describe('store', () => {
  it('subscribes once and keeps its values when a refresh fails', async () => {
    const store = useSyncStore()
    await store.listen()
    await store.listen()
    expect(ipc.listen.mock.calls.map(([name]) => name).sort()).toEqual(['sync:changed', 'sync:conflict', 'sync:copy-restored', 'sync:error', 'sync:status'])

    commandAnswers.sync_status = { state: 'idle', queued: 2, transferring: null, lastSyncAt: null, error: null }
    commandAnswers.sync_conflicts = []
    service['GET /sync/devices'] = ok([{ id: 7, name: 'Dizüstü' }, { id: 3, name: 'Mac' }])
    service['GET /sync/activity?limit=30'] = ok([])
    service['GET /sync/devices/7/roots'] = ok([])
    await store.init()
    expect(store.status).toEqual({ state: 'idle', queued: 2, transferring: null, lastSyncAt: null })
    expect(store.selectedDeviceId).toBe('7')
    expect(store.thisDevice?.name).toBe('Dizüstü')

    commandAnswers.sync_status = new Error('kapalı')
    service['GET /sync/devices'] = fail(500, 'bozuk')
    await store.refresh()
    expect(store.status.queued).toBe(2)
    expect(store.devices.map((d) => d.name)).toEqual(['Dizüstü', 'Mac'])
  })
})
