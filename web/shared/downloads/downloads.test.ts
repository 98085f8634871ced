import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setActivePinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/appPinia'
import type { StreamOptions } from '@/services/apiClient'

// A disk of whole files and a service of blobs, both in memory.
const disk = new Map<string, string>()
const settings = new Map<string, unknown>()
const saved = new Map<string, unknown>()
let blobs: Record<string, string> = {}
/** Per service path: how each request is answered ("range" honours Range). */
let behaviour: Record<string, { ignoreRange?: boolean; wrongStart?: boolean; failTimes?: number }> = {}
let listings: Record<string, unknown> = {}
/** Listing paths asked for, and a gate that holds every listing until opened. */
let listed: string[] = []
let listingGate: Promise<void> | null = null
let requests: { path: string; offset: number }[] = []
/** Aborts the controller handed in once this many bytes of the answer have been written. */
let pauseAfter: { bytes: number; act: () => void } | null = null
/** Holds the page's own download until released, as a slow answer does. */
let answerGate: Promise<void> | null = null
/** Holds a streamed answer after its first piece until released, as a stalled connection does. */
let chunkGate: Promise<void> | null = null

/** Inside the shell unless a test says otherwise. */
let shell = true
/** Paths whose removal the disk refuses. */
let undeletable = new Set<string>()
vi.mock('@/platform', () => ({ isShell: () => shell }))
/** The disk refuses a name longer than 255 bytes, as Linux file systems do. */
function refuseLongName(path: string): void {
  if (new TextEncoder().encode(path.slice(path.lastIndexOf('/') + 1)).length > 255) throw new Error(`File name too long: ${path}`)
}
vi.mock('@/services/storeFiles', () => ({
  openStoreFile: async (file: string) => {
    const map = file === 'settings.json' ? settings : saved
    return {
      get: async (key: string) => map.get(key),
      set: async (key: string, value: unknown) => void map.set(key, value),
      delete: async (key: string) => map.delete(key),
      save: async () => {},
    }
  },
}))
vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name === 'path')
      return { downloadDir: async () => '/home/u/Downloads', join: async (...parts: string[]) => parts.join('/'), dirname: async () => '' }
    if (name === 'fs')
      return {
        exists: async (path: string) => {
          refuseLongName(path)
          return disk.has(path) || [...disk.keys()].some((key) => key.startsWith(`${path}/`))
        },
        mkdir: async (path: string, options?: { recursive?: boolean }) => {
          refuseLongName(path)
          const there = disk.has(path) || [...disk.keys()].some((key) => key.startsWith(`${path}/`))
          if (there && !options?.recursive) throw new Error(`File exists: ${path}`)
          disk.set(`${path}/`, '')
        },
        remove: async (path: string, options?: { recursive?: boolean }) => {
          if (undeletable.has(path)) throw new Error(`Silinemedi: ${path}`)
          const below = [...disk.keys()].filter((key) => key.startsWith(`${path}/`))
          if (below.length && !options?.recursive) throw new Error(`Silinemedi: ${path}: Directory not empty`)
          for (const key of [path, ...below]) disk.delete(key)
        },
        open: async (path: string, options: { createNew?: boolean; append?: boolean; truncate?: boolean }) => {
          refuseLongName(path)
          if (options.createNew && disk.has(path)) throw new Error('exists')
          if (!options.append || !disk.has(path)) disk.set(path, '')
          return {
            write: async (bytes: Uint8Array) => {
              disk.set(path, disk.get(path) + new TextDecoder().decode(bytes))
              return bytes.byteLength
            },
            close: async () => {},
          }
        },
      }
    if (name === 'opener') return { openPath: async () => {} }
    throw new Error(`no module ${name}`)
  },
}))
vi.mock('@/services/apiClient', () => ({
  apiClient: {
    get: async (path: string) => {
      listed.push(path)
      await listingGate
      return path in listings ? { ok: true, status: 200, data: listings[path] } : { ok: false, status: 500, error: 'HTTP 500' }
    },
    downloadStream: async (path: string, { offset = 0, onStart, onChunk, onProgress, signal }: StreamOptions) => {
      requests.push({ path, offset })
      const how = behaviour[path] ?? {}
      if (how.failTimes) {
        how.failTimes--
        return { ok: false, status: 500, error: 'HTTP 500' }
      }
      const whole = blobs[path]
      if (whole === undefined) return { ok: false, status: 404, error: 'HTTP 404' }
      if (offset >= whole.length && offset > 0) return { ok: false, status: 416, error: 'HTTP 416' }
      const ranged = offset > 0 && !how.ignoreRange
      const start = ranged ? (how.wrongStart ? 0 : offset) : 0
      const status = ranged ? 206 : 200
      const contentRange = ranged ? `bytes ${start}-${whole.length - 1}/${whole.length}` : null
      if (onStart && (await onStart({ status, contentRange, total: whole.length })) === false)
        return { ok: false, status, error: 'declined', declined: true }
      let loaded = 0
      for (let at = start; at < whole.length; at += 2) {
        if (at > start) await chunkGate
        if (signal?.aborted) return { ok: false, status, aborted: true, loaded }
        const piece = new TextEncoder().encode(whole.slice(at, at + 2))
        await onChunk(piece)
        loaded += piece.byteLength
        onProgress?.(start + loaded, whole.length)
        if (pauseAfter && loaded >= pauseAfter.bytes) {
          const { act } = pauseAfter
          pauseAfter = null
          act()
        }
      }
      return { ok: true, status, total: whole.length, loaded }
    },
    // The page's own download outside the shell: the bytes from the offset, aborted as asked.
    download: async (path: string, { offset = 0, signal }: { offset?: number; signal?: AbortSignal }) => {
      requests.push({ path, offset })
      await answerGate
      const whole = blobs[path]
      const status = offset > 0 ? 206 : 200
      if (signal?.aborted) return { ok: false, status: 0, aborted: true, bytes: new Uint8Array(0) }
      let text = ''
      for (let at = offset; at < whole.length; at += 2) {
        text += whole.slice(at, at + 2)
        if (pauseAfter && text.length >= pauseAfter.bytes) {
          const { act } = pauseAfter
          pauseAfter = null
          act()
        }
        if (signal?.aborted) return { ok: false, status, aborted: true, bytes: new TextEncoder().encode(text), total: whole.length }
      }
      return { ok: true, status, bytes: new TextEncoder().encode(text), total: whole.length }
    },
  },
}))

/** Holds streamed answers after their first piece; answers what releases them. */
function holdAfterFirstPiece(): () => void {
  let release = () => {}
  chunkGate = new Promise((resolve) => (release = resolve))
  return release
}

const { noFreeNameText, useDownloadsStore } = await import('./downloads')
const { endUserWork } = await import('../signOut')
const { nextSession } = await import('@/services/session')
// The sign-out as the page runs it before it loads anew: the user's work ends, then the session.
async function signOut() {
  await endUserWork()
  nextSession()
}
const { STALL_MS, taskMeta } = await import('./downloadRules')
const DIR = '/home/u/Downloads/orvanedesk'

beforeEach(() => {
  setActivePinia(createAppPinia())
  disk.clear()
  settings.clear()
  saved.clear()
  blobs = {}
  behaviour = {}
  listings = {}
  listed = []
  listingGate = null
  requests = []
  pauseAfter = null
  shell = true
  undeletable = new Set()
  answerGate = null
  chunkGate = null
})

describe('single files', () => {
  it('numbers task names in the list and file names on the disk separately', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = 'hello'
    disk.set(`${DIR}/a.txt`, 'older')
    expect(await store.downloadFile('/storage/download/1', 'a.txt')).toEqual({ ok: true })
    await store.downloadFile('/storage/download/1', 'a.txt')
    expect(store.tasks.map((task) => task.name)).toEqual(['a (1).txt', 'a.txt'])
    expect(store.tasks.map((task) => task.path)).toEqual([`${DIR}/a (2).txt`, `${DIR}/a (1).txt`])
    expect(disk.get(`${DIR}/a.txt`)).toBe('older')
    expect(disk.get(`${DIR}/a (1).txt`)).toBe('hello')
    expect(settings.get('downloadDir')).toBe(DIR)
  })

  it('numbers a long name within 255 bytes, and with every number taken replaces nothing', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = 'new'
    const long = `${'ş'.repeat(125)}.txt` // 254 bytes
    disk.set(`${DIR}/${long}`, 'older')
    expect(await store.downloadFile('/storage/download/1', long)).toEqual({ ok: true })
    expect(disk.get(`${DIR}/${'ş'.repeat(123)} (1).txt`)).toBe('new')

    for (let n = 0; n <= 999; n++) disk.set(`${DIR}/${n ? `a (${n}).txt` : 'a.txt'}`, 'older')
    const before = new Map(disk)
    expect(await store.downloadFile('/storage/download/1', 'a.txt')).toEqual({ ok: false, error: noFreeNameText('a.txt') })
    expect(await store.downloadFolder(7, 'a.txt')).toEqual({ ok: false, error: noFreeNameText('a.txt') })
    expect(disk).toEqual(before)
  })

  it('writes a crafted name as one safe file inside the folder', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = 'x'
    await store.downloadFile('/storage/download/1', '../x/y')
    expect(disk.get(`${DIR}/__x_y`)).toBe('x')
  })

  it.each([
    ['a 206 at the offset is appended', {}, [0, 4], '0123456789'],
    ['a 200 rewrites the file', { ignoreRange: true }, [0, 4], '0123456789'],
    ['a 206 elsewhere asks again from the start', { wrongStart: true }, [0, 4, 0], '0123456789'],
  ])('pause then resume: %s', async (_, how, offsets, content) => {
    const store = useDownloadsStore()
    const path = '/storage/download/1'
    blobs[path] = '0123456789'
    behaviour[path] = how
    pauseAfter = { bytes: 4, act: () => store.pauseDownload(store.tasks[0].id) }
    expect(await store.downloadFile(path, 'n.bin')).toEqual({ ok: false, canceled: true })
    const task = store.tasks[0]
    expect(task).toMatchObject({ status: 'paused', loaded: 4 })
    expect(disk.get(`${DIR}/n.bin`)).toBe('0123')
    expect(await store.resumeDownload(task.id)).toEqual({ ok: true })
    expect(requests.map((request) => request.offset)).toEqual(offsets)
    expect(disk.get(`${DIR}/n.bin`)).toBe(content)
    expect(store.tasks[0]).toMatchObject({ status: 'done', loaded: 10 })
  })

  it('a 416 on resume starts the file over', async () => {
    const store = useDownloadsStore()
    const path = '/storage/download/1'
    blobs[path] = '0123456789'
    pauseAfter = { bytes: 6, act: () => store.pauseDownload(store.tasks[0].id) }
    await store.downloadFile(path, 'n.bin')
    blobs[path] = 'abc'
    expect(await store.resumeDownload(store.tasks[0].id)).toEqual({ ok: true })
    expect(disk.get(`${DIR}/n.bin`)).toBe('abc')
  })

  it('a transfer whose bytes stop says it is waiting after 2 s, and a finished one keeps no speed', async () => {
    vi.useFakeTimers()
    try {
      const store = useDownloadsStore()
      const path = '/storage/download/1'
      blobs[path] = '0123456789'
      const release = holdAfterFirstPiece()
      const run = store.downloadFile(path, 'a.bin')
      while (store.tasks[0].loaded < 2) await vi.advanceTimersByTimeAsync(0)
      await vi.advanceTimersByTimeAsync(STALL_MS - 1)
      expect(taskMeta(store.tasks[0])).toBe('20%')
      await vi.advanceTimersByTimeAsync(1)
      expect(taskMeta(store.tasks[0])).toBe('20% · bekleniyor')

      release()
      expect(await run).toEqual({ ok: true })
      await vi.advanceTimersByTimeAsync(3 * STALL_MS)
      expect(store.tasks[0]).toMatchObject({ status: 'done', speed: undefined })
    } finally {
      vi.useRealTimers()
    }
  })

  it('cancel removes the unfinished file and the task', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = '0123456789'
    pauseAfter = { bytes: 2, act: () => store.pauseDownload(store.tasks[0].id) }
    await store.downloadFile('/storage/download/1', 'n.bin')
    await store.cancelDownload(store.tasks[0].id)
    expect(store.tasks).toEqual([])
    expect(disk.has(`${DIR}/n.bin`)).toBe(false)
  })

  it('saves a running task as paused from byte 0 and reloads it paused', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = '0123456789'
    pauseAfter = {
      bytes: 4,
      act: () => {
        const list = saved.get('tasks') as { status: string; loaded: number }[]
        expect(list[0]).toMatchObject({ status: 'paused', loaded: 0 })
        store.pauseDownload(store.tasks[0].id)
      },
    }
    await store.downloadFile('/storage/download/1', 'n.bin')
    expect((saved.get('tasks') as { loaded: number }[])[0]).toMatchObject({ status: 'paused', loaded: 4, path: `${DIR}/n.bin` })

    setActivePinia(createAppPinia())
    const reloaded = useDownloadsStore()
    await reloaded.hydrate()
    expect(reloaded.tasks[0]).toMatchObject({ status: 'paused', loaded: 4 })
    expect(await reloaded.resumeDownload(reloaded.tasks[0].id)).toEqual({ ok: true })
    expect(requests.at(-1)?.offset).toBe(4)
    expect(disk.get(`${DIR}/n.bin`)).toBe('0123456789')
    expect(reloaded.add('x').id).toBe(2)
  })
})

describe('signing out', () => {
  it('stops every transfer before the page goes: unfinished files go, finished ones stay', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = '0123456789'
    blobs['/storage/download/2'] = 'abcdef'
    blobs['/storage/download/3'] = 'done!'
    await store.downloadFile('/storage/download/3', 'done.bin')
    pauseAfter = { bytes: 2, act: () => store.pauseDownload(store.tasks[0].id) }
    await store.downloadFile('/storage/download/2', 'paused.bin')
    const release = holdAfterFirstPiece()
    const running = store.downloadFile('/storage/download/1', 'running.bin')
    await vi.waitFor(() => expect(store.tasks[0].loaded).toBe(2))
    const signedOut = signOut()
    release()
    await signedOut
    expect(await running).toEqual({ ok: false, canceled: true })
    // The finished file stays on the disk; the unfinished ones are gone before the page goes.
    expect([...disk.keys()].filter((key) => !key.endsWith('/'))).toEqual([`${DIR}/done.bin`])
  })

  it('a folder walk under way stops at its next step: nothing more is listed, fetched or listed as a task', async () => {
    const store = useDownloadsStore()
    const file = (id: string, name: string) => ({ type: 'file', fileId: id, name, size: 1 })
    listings['/storage/items?folderId=7'] = { items: [{ type: 'folder', id: 8, name: 'alt' }, file('a', 'a.txt')] }
    listings['/storage/items?folderId=8'] = { items: [file('b', 'b.txt')] }
    blobs['/storage/download/a'] = 'a'
    blobs['/storage/download/b'] = 'b'
    let open = () => {}
    listingGate = new Promise((resolve) => (open = resolve))
    const walking = store.downloadFolder(7, 'Proje')
    await vi.waitFor(() => expect(listed).toEqual(['/storage/items?folderId=7']))
    await signOut()
    open()
    expect(await walking).toEqual({ ok: false, canceled: true })
    expect(listed).toEqual(['/storage/items?folderId=7'])
    expect(requests).toEqual([])
    expect(store.tasks).toEqual([])
    // The folder the walk reserved held nothing but its own folders, and goes with it.
    expect([...disk.keys()].filter((key) => key.startsWith(`${DIR}/Proje`))).toEqual([])
  })
})

describe('one action, one effect', () => {
  it('a resume does not continue another download that took the name of its deleted file', async () => {
    const store = useDownloadsStore()
    blobs['/storage/download/1'] = '0123456789'
    blobs['/storage/download/2'] = 'other'
    pauseAfter = { bytes: 4, act: () => store.pauseDownload(store.tasks[0].id) }
    await store.downloadFile('/storage/download/1', 'n.bin')
    const paused = store.tasks[0]
    disk.delete(`${DIR}/n.bin`)
    await store.downloadFile('/storage/download/2', 'n.bin')
    expect(disk.get(`${DIR}/n.bin`)).toBe('other')

    expect(await store.resumeDownload(paused.id)).toEqual({ ok: true })
    expect(disk.get(`${DIR}/n.bin`)).toBe('other')
    expect(store.tasks.find((task) => task.id === paused.id)?.path).toBe(`${DIR}/n (1).bin`)
    expect(disk.get(`${DIR}/n (1).bin`)).toBe('0123456789')
  })

  it('pausing right after resuming keeps the bytes kept so far (outside the shell)', async () => {
    shell = false
    URL.createObjectURL = vi.fn(() => 'blob:x')
    const store = useDownloadsStore()
    const path = '/storage/download/1'
    blobs[path] = '0123456789'
    pauseAfter = { bytes: 4, act: () => store.pauseDownload(store.tasks[0].id) }
    await store.downloadFile(path, 'n.bin')
    const id = store.tasks[0].id
    expect(store.tasks[0]).toMatchObject({ status: 'paused', loaded: 4 })

    let answer = () => {}
    answerGate = new Promise((resolve) => (answer = resolve))
    const resumed = store.resumeDownload(id)
    await vi.waitFor(() => expect(requests).toHaveLength(2))
    store.pauseDownload(id)
    answer()
    await resumed
    expect(store.tasks[0]).toMatchObject({ status: 'paused', loaded: 4 })

    // Paused again before the transfer even started: it stays paused and asks nothing.
    const asked = requests.length
    const waiting = store.resumeDownload(id)
    store.pauseDownload(id)
    expect(await waiting).toBeNull()
    expect(requests).toHaveLength(asked)
    expect(store.tasks[0]).toMatchObject({ status: 'paused', loaded: 4 })

    expect(await store.resumeDownload(id)).toEqual({ ok: true })
    expect(requests.at(-1)?.offset).toBe(4)
    expect(store.tasks[0]).toMatchObject({ status: 'done', loaded: 10 })
  })

  it.each([
    ['a file', false],
    ['a folder download', true],
  ])('"Dosyayı Sil" of %s deletes it and its row, and keeps the row when the disk refuses', async (_, folder) => {
    const store = useDownloadsStore()
    const path = `${DIR}/thing`
    disk.set(folder ? `${path}/inner/file.txt` : path, 'x')
    const task = store.add('thing', undefined, { status: 'done', path, folder })
    undeletable.add(path)
    expect(await store.deleteDownloadedFile(task.id)).toBe(`Silinemedi: ${path}`)
    expect(store.tasks).toHaveLength(1)
    undeletable.clear()
    expect(await store.deleteDownloadedFile(task.id)).toBeNull()
    expect(store.tasks).toEqual([])
    expect([...disk.keys()].filter((key) => key === path || key.startsWith(`${path}/`))).toEqual([])
  })
})

describe('folders', () => {
  const file = (id: string, name: string) => ({ type: 'file', id, name, fileId: id, size: 2 })

  it('a file failing three times is counted, removed and named in the error; the root is unique', async () => {
    listings['/storage/items?folderId=7'] = { items: [file('a', 'a.txt'), { type: 'folder', id: 8, name: 'alt' }, file('c', 'c.txt')] }
    listings['/storage/items?folderId=8'] = { items: [file('b', 'b.txt')] }
    blobs = { '/storage/download/a': 'aa', '/storage/download/b': 'bb', '/storage/download/c': 'cc' }
    behaviour['/storage/download/b'] = { failTimes: 3 }
    const store = useDownloadsStore()
    expect(await store.downloadFolder(7, 'Proje')).toEqual({ ok: false, error: '1 dosya inemedi' })
    expect(store.tasks[0]).toMatchObject({
      name: 'Proje (3 dosya)',
      status: 'error',
      error: '1 dosya inemedi (3 denemeye rağmen)',
      path: `${DIR}/Proje`,
      loaded: 4,
    })
    expect(disk.get(`${DIR}/Proje/a.txt`)).toBe('aa')
    expect(disk.get(`${DIR}/Proje/c.txt`)).toBe('cc')
    expect(disk.has(`${DIR}/Proje/alt/b.txt`)).toBe(false)
    expect(requests.filter((request) => request.path.endsWith('/b'))).toHaveLength(3)

    await store.downloadFolder(7, 'Proje')
    expect(store.tasks[0]).toMatchObject({ name: 'Proje (3 dosya) (1)', status: 'done', path: `${DIR}/Proje (1)` })
    expect(disk.get(`${DIR}/Proje (1)/alt/b.txt`)).toBe('bb')
  })

  it('two folder downloads of one name started together get roots of their own', async () => {
    listings['/storage/items?folderId=7'] = { items: [file('a', 'a.txt')] }
    blobs = { '/storage/download/a': 'aa' }
    const store = useDownloadsStore()
    await Promise.all([store.downloadFolder(7, 'Proje'), store.downloadFolder(7, 'Proje')])
    expect(store.tasks.map((task) => task.path).sort()).toEqual([`${DIR}/Proje`, `${DIR}/Proje (1)`])
    expect(disk.get(`${DIR}/Proje/a.txt`)).toBe('aa')
    expect(disk.get(`${DIR}/Proje (1)/a.txt`)).toBe('aa')
  })

  it('a listing that fails counts as a failed file', async () => {
    const store = useDownloadsStore()
    expect(await store.downloadFolder(9, 'Boş')).toEqual({ ok: false, error: '1 dosya inemedi' })
    expect(store.tasks[0]).toMatchObject({ name: 'Boş (0 dosya)', status: 'error' })
  })

  it('two names with one safe form get files of their own', async () => {
    listings['/storage/items?folderId=7'] = { items: [file('a', 'x/y'), file('b', 'x\\y')] }
    blobs = { '/storage/download/a': 'aa', '/storage/download/b': 'bb' }
    const store = useDownloadsStore()
    expect(await store.downloadFolder(7, 'P')).toEqual({ ok: true })
    expect([disk.get(`${DIR}/P/x_y`), disk.get(`${DIR}/P/x_y (1)`)]).toEqual(['aa', 'bb'])
  })
})

describe('the list', () => {
  it('counts finished tasks until seen and clears only finished ones', () => {
    const store = useDownloadsStore()
    const a = store.add('a')
    const b = store.add('b')
    store.add('c')
    store.update(a.id, { status: 'done' })
    store.update(a.id, { status: 'done' })
    store.update(b.id, { status: 'error', error: 'x' })
    expect(store.unseen).toBe(1)
    expect(store.activeCount).toBe(1)
    store.markSeen()
    store.clearFinished()
    expect(store.tasks.map((task) => task.name)).toEqual(['c'])
    expect(store.unseen).toBe(0)
  })
})
