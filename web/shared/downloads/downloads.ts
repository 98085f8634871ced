// The download list: every file taken from the service lands in one download folder and is
// tracked here, across restarts (downloads.json → "tasks"). Inside the shell each transfer is
// streamed to disk piece by piece; the partial file already carries its final name, reserved
// when the transfer starts, so pause and resume continue it with a Range request from the
// task's own byte count. Outside the shell the bytes are gathered in memory and handed to the
// browser's download.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isShell } from '@/platform'
import { shellModule, type ShellFileHandle } from '@/platform/shellBridge'
import { apiClient } from '@/services/apiClient'
import { accountValue } from '@/services/accountStorage'
import { openStoreFile } from '@/services/storeFiles'
import { sessionTicket, type SessionTicket } from '@/services/session'
import { serviceFetch } from '@/services/transport'
import { joinSignOut } from '../signOut'
import { numberedName, numberedNameAsync, progressTracker, resumeTake, safeFileName, type ProgressTracker } from './downloadRules'

export type DownloadStatus = 'downloading' | 'paused' | 'done' | 'error'

export interface DownloadTask {
  id: number
  name: string
  status: DownloadStatus
  loaded: number
  total: number
  /** The written file (reserved when the transfer starts), or the root of a folder download. */
  path?: string
  srcPath?: string
  folder?: boolean
  error?: string
  speed?: number
  eta?: number
}

export type DownloadOutcome = { ok: true } | { ok: false; canceled: true } | { ok: false; error: string; canceled?: undefined }

export const NO_FOLDER = 'Klasör yok'
export const WRITE_FAILED = 'Diske yazılamadı'
export const SAVE_FAILED = 'Kaydedilemedi'
export const FOLDER_DESKTOP_ONLY = 'Klasör indirme sadece masaüstünde'
export const JOB_MISSING = 'İş bulunamadı'
export const FOLDER_ATTEMPTS = 3
export const DELETE_FAILED = 'Silinemedi'
/** Said when `name` and every numbered form of it up to 999 are taken in the download folder. */
export const noFreeNameText = (name: string) => `${WRITE_FAILED}: "${name}" için boş ad kalmadı (999'a kadar her numara alınmış)`
const CHOOSE_TITLE = 'İndirme klasörünü seç'

interface FolderFile {
  srcPath: string
  /** Folder the file goes into and its safe name; `path` once its unique name is reserved. */
  dir: string
  name: string
  path?: string
  size: number
}

interface FolderJob {
  files: FolderFile[]
  next: number
  done: number
  failed: number
  total: number
  root: string
  /** The sign-in session the folder was listed in: its files are fetched only in that session. */
  session: SessionTicket
}

/** A storage folder's entries as the service lists them. */
interface StorageItem {
  type?: string
  id?: number | string
  name?: string
  fileId?: string | null
  size?: number
  fileSize?: number
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback
}

// The list is the signed-in account's: it is kept as an account value, which goes at sign-out.
const saved = accountValue<DownloadTask[]>('downloads')

async function readSaved(): Promise<DownloadTask[]> {
  try {
    return (await saved.read()) ?? []
  } catch {
    return []
  }
}

async function writeSaved(tasks: DownloadTask[]): Promise<void> {
  try {
    await saved.write(tasks)
  } catch {
    // The list stays usable in the page; the next save tries again.
  }
}

/** Hands bytes to the browser's own download under `name`. */
export function browserDownload(bytes: Blob | Uint8Array, name: string): void {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart])
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name || 'indirilen-dosya'
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}

/**
 * Makes the first free entry among `name`, "name (1)"… in `folder` with `create`, which must fail
 * when something is there already (an exclusive create): a name taken between the look and the
 * creation moves on to the next, and nothing there is ever replaced: with every number taken it
 * fails instead.
 */
async function reserveFree<T>(folder: string, name: string, create: (path: string) => Promise<T>): Promise<{ path: string; made: T }> {
  const fs = await shellModule('fs')
  const path = await shellModule('path')
  let lastError: unknown = null
  const attempted = new Set<string>()
  for (let round = 0; round < 3; round++) {
    const candidate = await numberedNameAsync(name, async (c) => attempted.has(c) || (await fs.exists(await path.join(folder, c))))
    if (candidate === null) throw new Error(noFreeNameText(name))
    attempted.add(candidate)
    const full = await path.join(folder, candidate)
    try {
      return { path: full, made: await create(full) }
    } catch (error) {
      lastError = error
    }
  }
  throw lastError ?? new Error(WRITE_FAILED)
}

/** Creates the first free file among `name`, "name (1)"… in `folder`: its path and open handle. */
async function reserveFile(folder: string, name: string): Promise<{ path: string; handle: ShellFileHandle }> {
  const fs = await shellModule('fs')
  const { path, made } = await reserveFree(folder, name, (full) => fs.open(full, { write: true, createNew: true }))
  return { path, handle: made }
}

/** Creates the first free folder among `name`, "name (1)"… in `parent`. */
async function reserveFolder(parent: string, name: string): Promise<string> {
  const fs = await shellModule('fs')
  return (await reserveFree(parent, name, (full) => fs.mkdir(full))).path
}

export const useDownloadsStore = defineStore('downloads', () => {
  const tasks = ref<DownloadTask[]>([])
  const panelOpen = ref(false)
  const unseen = ref(0)
  const activeCount = computed(() => tasks.value.filter((task) => task.status === 'downloading').length)
  let nextId = 0
  let hydrated: Promise<void> | null = null

  // In-memory state of the page, keyed by task id.
  const controllers = new Map<number, AbortController>()
  const sources = new Map<number, { srcPath: string; name: string }>()
  /** Bytes of an interrupted transfer outside the shell. */
  const keptBytes = new Map<number, Uint8Array>()
  const jobs = new Map<number, FolderJob>()
  /** The transfer or folder job running for a task, so a resume waits until it has stopped. */
  const runs = new Map<number, Promise<DownloadOutcome>>()
  /** How often each task was paused, so a resume still waiting sees a pause that came after it. */
  const pauses = new Map<number, number>()
  /** The progress tracker of each running transfer; it ends when its task stops downloading. */
  const trackers = new Map<number, ProgressTracker>()

  function tracked(id: number, run: Promise<DownloadOutcome>): Promise<DownloadOutcome> {
    runs.set(id, run)
    return run.finally(() => {
      if (runs.get(id) === run) runs.delete(id)
    })
  }

  function claimedByAnother(id: number, path: string): boolean {
    return tasks.value.some((other) => other.id !== id && other.path === path)
  }

  function find(id: number): DownloadTask | undefined {
    return tasks.value.find((task) => task.id === id)
  }

  // A running transfer's count is ahead of what is on disk until it stops, so it is saved as 0:
  // a reload then starts that file again instead of appending after a stale count.
  function save(): Promise<void> {
    return writeSaved(
      tasks.value.map((task): DownloadTask => {
        const running = task.status === 'downloading' || controllers.has(task.id)
        return {
          id: task.id,
          name: task.name,
          status: task.status === 'downloading' ? 'paused' : task.status,
          loaded: running && !task.folder ? 0 : task.loaded,
          total: task.total,
          path: task.path,
          srcPath: task.srcPath,
          folder: task.folder,
        }
      }),
    )
  }

  function hydrate(): Promise<void> {
    hydrated ??= (async () => {
      const saved = await readSaved()
      const loaded = (Array.isArray(saved) ? saved : []).filter((task) => task && typeof task.id === 'number')
      tasks.value = loaded.map((task) => ({
        ...task,
        status: task.status === 'downloading' ? 'paused' : task.status,
        speed: undefined,
        eta: undefined,
      }))
      nextId = Math.max(nextId, ...loaded.map((task) => task.id), 0)
    })()
    return hydrated
  }

  function add(name: string, srcPath?: string, extra: Partial<DownloadTask> = {}): DownloadTask {
    const task: DownloadTask = { id: ++nextId, name, status: 'downloading', loaded: 0, total: 0, srcPath, ...extra }
    tasks.value.unshift(task)
    panelOpen.value = true
    void save()
    return find(task.id)!
  }

  function update(id: number, changes: Partial<DownloadTask>): void {
    const task = find(id)
    if (!task) return
    if (changes.status === 'done' && task.status !== 'done') unseen.value++
    Object.assign(task, changes)
    if (changes.status !== undefined && changes.status !== 'downloading') stopTracking(id)
    if (changes.status !== undefined) void save()
  }

  function remove(id: number): void {
    stopTracking(id)
    tasks.value = tasks.value.filter((task) => task.id !== id)
    void save()
  }

  function clearFinished(): void {
    tasks.value = tasks.value.filter((task) => task.status === 'downloading' || task.status === 'paused')
    void save()
  }

  function markSeen(): void {
    unseen.value = 0
  }

  function uniqueTaskName(name: string): string {
    // Only a label in the list: with every number taken it stays the name itself.
    return numberedName(name, (candidate) => tasks.value.some((task) => task.name === candidate)) ?? name
  }

  /** The download folder: the stored one, else the system's download folder + "orvanedesk". */
  async function downloadFolder(): Promise<string | null> {
    if (!isShell()) return null
    try {
      const settings = await openStoreFile('settings.json')
      const stored = await settings.get<string>('downloadDir')
      if (stored) return stored
      const path = await shellModule('path')
      const folder = await path.join(await path.downloadDir(), 'orvanedesk')
      try {
        await (await shellModule('fs')).mkdir(folder, { recursive: true })
      } catch {
        // A folder that cannot be made shows as a write failure later.
      }
      await settings.set('downloadDir', folder)
      await settings.save()
      return folder
    } catch {
      return null
    }
  }

  function trackerFor(id: number, start: number): ProgressTracker {
    stopTracking(id)
    const tracker = progressTracker(start, (progress) => update(id, progress))
    trackers.set(id, tracker)
    return tracker
  }

  function stopTracking(id: number) {
    trackers.get(id)?.stop()
    trackers.delete(id)
  }

  // ---- single files ----

  async function downloadFile(srcPath: string, fileName: string): Promise<DownloadOutcome> {
    const task = add(uniqueTaskName(fileName), srcPath)
    return transfer(task.id, srcPath, fileName)
  }

  function transfer(id: number, srcPath: string, fileName: string): Promise<DownloadOutcome> {
    update(id, { status: 'downloading', error: undefined })
    const controller = new AbortController()
    controllers.set(id, controller)
    sources.set(id, { srcPath, name: fileName })
    const run = isShell() ? streamToDisk(id, srcPath, fileName, controller.signal) : gatherInPage(id, srcPath, fileName, controller.signal)
    return tracked(
      id,
      run.finally(() => {
        if (controllers.get(id) === controller) controllers.delete(id)
      }),
    )
  }

  function paused(id: number, loaded: number): DownloadOutcome {
    // The transfer has stopped: its count is what is on disk and may be saved.
    controllers.delete(id)
    const task = find(id)
    if (task) update(id, { status: 'paused', loaded, speed: undefined, eta: undefined })
    return { ok: false, canceled: true }
  }

  function failed(id: number, error: string): DownloadOutcome {
    update(id, { status: 'error', error, speed: undefined, eta: undefined })
    return { ok: false, error }
  }

  async function streamToDisk(id: number, srcPath: string, fileName: string, signal: AbortSignal): Promise<DownloadOutcome> {
    const folder = await downloadFolder()
    if (!folder) return failed(id, NO_FOLDER)
    const fs = await shellModule('fs')
    let handle: ShellFileHandle | null = null
    const task = find(id)
    let written = 0
    try {
      // Continue the task's own file when it is still there; else reserve a new one. A file under
      // its name that another task wrote (after this one's was deleted) is not continued.
      const ownFile = Boolean(task?.path) && !claimedByAnother(id, task!.path!) && (await fs.exists(task!.path!))
      let offset = ownFile && task!.loaded > 0 ? task!.loaded : 0
      if (!ownFile) {
        const reserved = await reserveFile(folder, safeFileName(fileName))
        handle = reserved.handle
        offset = 0
        update(id, { path: reserved.path, loaded: 0, status: 'downloading' })
      }
      const path = find(id)?.path as string
      for (let request = 0; request < 2; request++) {
        written = offset
        const knownTotal = find(id)?.total ?? 0
        const result = await apiClient.downloadStream(srcPath, {
          offset,
          signal,
          onProgress: trackerFor(id, offset),
          onStart: async ({ status, contentRange }) => {
            const take = resumeTake(status, contentRange, offset, knownTotal)
            if (take === 'request-again') return false
            if (handle && take === 'append') return true
            await handle?.close()
            handle = null
            handle = await fs.open(path, take === 'append' ? { write: true, append: true } : { write: true, truncate: true, create: true })
            if (take === 'write-from-start') written = 0
            return true
          },
          onChunk: async (bytes) => {
            await handle!.write(bytes)
            written += bytes.byteLength
          },
        })
        if (result.ok) {
          update(id, { loaded: written, total: result.total || written, status: 'done', speed: undefined, eta: undefined })
          sources.delete(id)
          return { ok: true }
        }
        if (result.aborted) return paused(id, written)
        // A resume the service cannot continue (a range elsewhere, a changed file, 416): from the start.
        if (offset > 0 && (result.declined || result.status === 416)) {
          offset = 0
          continue
        }
        return failed(id, result.error)
      }
      return failed(id, 'İndirilemedi')
    } catch (error) {
      if (signal.aborted) return paused(id, written)
      return failed(id, messageOf(error, WRITE_FAILED))
    } finally {
      try {
        await handle?.close()
      } catch {
        // Closing a file that failed to write.
      }
    }
  }

  async function gatherInPage(id: number, srcPath: string, fileName: string, signal: AbortSignal): Promise<DownloadOutcome> {
    const kept = keptBytes.get(id) ?? new Uint8Array(0)
    const offset = kept.byteLength
    const knownTotal = find(id)?.total ?? 0
    const result = await apiClient.download(srcPath, { offset, signal, onProgress: trackerFor(id, offset) })
    if (!result.ok && !result.aborted) {
      // The kept part no longer fits the file: the file again from its start.
      if (offset > 0 && result.status === 416) {
        keptBytes.delete(id)
        return gatherInPage(id, srcPath, fileName, signal)
      }
      return failed(id, result.error)
    }
    // A 206 continues the kept bytes only when the file kept its size; anything else is the file anew.
    const continues = offset > 0 && result.status === 206 && (!knownTotal || !result.total || result.total === knownTotal)
    if (offset > 0 && result.status === 206 && !continues) {
      keptBytes.delete(id)
      return gatherInPage(id, srcPath, fileName, signal)
    }
    const bytes = continues ? concat(kept, result.bytes) : result.bytes
    if (!result.ok) {
      // Paused before this answer brought a byte: the kept part stays as it was.
      const stays = result.bytes.byteLength === 0 ? kept : bytes
      keptBytes.set(id, stays)
      return paused(id, stays.byteLength)
    }
    keptBytes.delete(id)
    sources.delete(id)
    browserDownload(bytes, safeFileName(fileName))
    update(id, { loaded: bytes.byteLength, total: bytes.byteLength, status: 'done', speed: undefined, eta: undefined })
    return { ok: true }
  }

  function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
    const joined = new Uint8Array(a.byteLength + b.byteLength)
    joined.set(a, 0)
    joined.set(b, a.byteLength)
    return joined
  }

  // ---- bytes made in the page ----

  async function saveBytes(data: Blob | Uint8Array, fileName: string): Promise<DownloadOutcome> {
    const size = data instanceof Blob ? data.size : data.byteLength
    const task = add(uniqueTaskName(fileName), undefined, { loaded: size, total: size })
    if (!isShell()) {
      browserDownload(data, safeFileName(fileName))
      update(task.id, { status: 'done' })
      return { ok: true }
    }
    const folder = await downloadFolder()
    if (!folder) return failed(task.id, NO_FOLDER)
    try {
      const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : data
      const reserved = await reserveFile(folder, safeFileName(fileName))
      try {
        await reserved.handle.write(bytes)
      } finally {
        await reserved.handle.close()
      }
      update(task.id, { status: 'done', path: reserved.path })
      return { ok: true }
    } catch (error) {
      return failed(task.id, messageOf(error, WRITE_FAILED))
    }
  }

  /**
   * A public URL saved as a file. Inside the shell it is read through the shell's HTTP service and
   * streamed piece by piece into its reserved file; outside, the browser fetches it.
   */
  async function saveFromUrl(url: string, fileName: string): Promise<DownloadOutcome> {
    if (!isShell()) {
      try {
        const response = await fetch(url)
        if (!response.ok) return { ok: false, error: `HTTP ${response.status}` }
        return await saveBytes(await response.blob(), fileName)
      } catch (error) {
        return { ok: false, error: messageOf(error, SAVE_FAILED) }
      }
    }
    const task = add(uniqueTaskName(fileName))
    const controller = new AbortController()
    controllers.set(task.id, controller)
    let handle: ShellFileHandle | null = null
    let written = 0
    const run = (async (): Promise<DownloadOutcome> => {
      try {
        const folder = await downloadFolder()
        if (!folder) return failed(task.id, NO_FOLDER)
        const response = await serviceFetch(url, { signal: controller.signal })
        if (!response.ok) {
          void response.body?.cancel().catch(() => {})
          return failed(task.id, `HTTP ${response.status}`)
        }
        const total = Number(response.headers.get('content-length')) || 0
        const reserved = await reserveFile(folder, safeFileName(fileName))
        handle = reserved.handle
        update(task.id, { path: reserved.path, total, status: 'downloading' })
        const track = trackerFor(task.id, 0)
        const reader = response.body?.getReader()
        if (!reader) {
          const bytes = new Uint8Array(await response.arrayBuffer())
          await handle.write(bytes)
          written = bytes.byteLength
        } else {
          for (;;) {
            if (controller.signal.aborted) throw new DOMException('aborted', 'AbortError')
            const { done, value } = await reader.read()
            if (done) break
            await handle.write(value)
            written += value.byteLength
            track(written, total)
          }
        }
        update(task.id, { loaded: written, total: written, status: 'done', speed: undefined, eta: undefined })
        return { ok: true }
      } catch (error) {
        // A public link is not continued: a stopped save ends as a failure to start again.
        if (controller.signal.aborted) {
          failed(task.id, 'İndirme durduruldu')
          return { ok: false, canceled: true }
        }
        return failed(task.id, messageOf(error, SAVE_FAILED))
      } finally {
        try {
          await handle?.close()
        } catch {
          // Nothing more to do.
        }
      }
    })()
    return tracked(
      task.id,
      run.finally(() => controllers.delete(task.id)),
    )
  }

  // ---- folders ----

  async function downloadFolder_(folderId: number | string, folderName: string): Promise<DownloadOutcome> {
    if (!isShell()) return { ok: false, error: FOLDER_DESKTOP_ONLY }
    const session = sessionTicket()
    const base = await downloadFolder()
    if (!base) return { ok: false, error: NO_FOLDER }
    const path = await shellModule('path')
    let root: string
    try {
      root = await reserveFolder(base, safeFileName(folderName))
    } catch (error) {
      return { ok: false, error: messageOf(error, WRITE_FAILED) }
    }
    const files: FolderFile[] = []
    let failedListings = 0
    const fs = await shellModule('fs')
    // The walk belongs to the session it began in: each step asks first, so a walk still under way
    // when the user signs out lists nothing more, and nothing of it goes out with the next token.
    async function walk(id: number | string | null, local: string): Promise<void> {
      if (!session.current) return
      const listing = await apiClient.get<{ items?: StorageItem[] }>(
        id === null ? '/storage/items' : `/storage/items?folderId=${encodeURIComponent(String(id))}`,
      )
      if (!session.current) return
      if (!listing.ok) {
        // Counted as a failed file, so the task cannot end "done" with files missing.
        failedListings++
        return
      }
      for (const item of listing.data?.items ?? []) {
        if (!session.current) return
        if (item.type === 'folder' && item.id !== undefined) {
          const sub = await path.join(local, safeFileName(item.name ?? ''))
          try {
            await fs.mkdir(sub, { recursive: true })
          } catch {
            // Shows as write failures of its files.
          }
          await walk(item.id, sub)
        } else if (item.fileId) {
          files.push({
            srcPath: `/storage/download/${encodeURIComponent(item.fileId)}`,
            dir: local,
            name: safeFileName(item.name ?? ''),
            size: item.size ?? item.fileSize ?? 0,
          })
        }
      }
    }
    await walk(folderId, root)
    if (!session.current) {
      // Only the folders of the walk are in it: they go with the walk.
      try {
        await fs.remove(root, { recursive: true })
      } catch {
        // an empty folder left behind
      }
      return { ok: false, canceled: true }
    }
    const total = files.reduce((sum, file) => sum + file.size, 0)
    const task = add(uniqueTaskName(`${folderName} (${files.length} dosya)`), undefined, { total, folder: true, path: root })
    jobs.set(task.id, { files, next: 0, done: 0, failed: failedListings, total, root, session })
    return tracked(task.id, runJob(task.id))
  }

  async function fetchFolderFile(id: number, job: FolderJob, file: FolderFile, signal: AbortSignal): Promise<'ok' | 'failed' | 'aborted'> {
    const fs = await shellModule('fs')
    let received = 0
    let handle: ShellFileHandle | null = null
    try {
      if (file.path) {
        // A retry or a resume reopens the file's own reservation.
        handle = await fs.open(file.path, { write: true, truncate: true, create: true })
      } else {
        const reserved = await reserveFile(file.dir, file.name)
        file.path = reserved.path
        handle = reserved.handle
      }
      const track = trackerFor(id, job.done)
      const result = await apiClient.downloadStream(file.srcPath, {
        signal,
        onChunk: async (bytes) => {
          await handle!.write(bytes)
          received += bytes.byteLength
        },
        onProgress: (loaded) => track(job.done + loaded, job.total),
      })
      if (result.ok) {
        job.done += received
        return 'ok'
      }
      return result.aborted ? 'aborted' : 'failed'
    } catch {
      return signal.aborted ? 'aborted' : 'failed'
    } finally {
      try {
        await handle?.close()
      } catch {
        // A handle whose writes failed.
      }
    }
  }

  async function runJob(id: number): Promise<DownloadOutcome> {
    const job = jobs.get(id)
    if (!job) return { ok: false, error: JOB_MISSING }
    update(id, { status: 'downloading', error: undefined })
    const controller = new AbortController()
    controllers.set(id, controller)
    const { signal } = controller
    try {
      const fs = await shellModule('fs')
      while (job.next < job.files.length) {
        if (!job.session.current) return paused(id, job.done)
        const file = job.files[job.next]
        let outcome: 'ok' | 'failed' | 'aborted' = 'failed'
        for (let attempt = 0; attempt < FOLDER_ATTEMPTS && !signal.aborted; attempt++) {
          outcome = await fetchFolderFile(id, job, file, signal)
          if (outcome !== 'failed') break
        }
        if (signal.aborted || outcome === 'aborted') return paused(id, job.done)
        if (outcome === 'failed') {
          job.failed++
          if (file.path) {
            try {
              await fs.remove(file.path)
            } catch {
              // Nothing more to do about a leftover.
            }
          }
        }
        job.next++
        update(id, { loaded: job.done })
      }
      jobs.delete(id)
      if (job.failed > 0) {
        update(id, {
          status: 'error',
          error: `${job.failed} dosya inemedi (${FOLDER_ATTEMPTS} denemeye rağmen)`,
          path: job.root,
          speed: undefined,
          eta: undefined,
        })
        return { ok: false, error: `${job.failed} dosya inemedi` }
      }
      update(id, { status: 'done', path: job.root, speed: undefined, eta: undefined })
      return { ok: true }
    } finally {
      if (controllers.get(id) === controller) controllers.delete(id)
    }
  }

  // ---- control ----

  function pauseDownload(id: number): void {
    pauses.set(id, (pauses.get(id) ?? 0) + 1)
    update(id, { status: 'paused', speed: undefined, eta: undefined })
    controllers.get(id)?.abort()
  }

  async function resumeDownload(id: number): Promise<DownloadOutcome | null> {
    const pausesBefore = pauses.get(id)
    // The paused transfer finishes its last write before the file is continued.
    await runs.get(id)
    // Paused again while waiting: the later click wins.
    if (pauses.get(id) !== pausesBefore) return null
    const task = find(id)
    if (!task || task.status === 'downloading') return null
    if (jobs.has(id)) return tracked(id, runJob(id))
    if (task.folder) return null
    const source = sources.get(id) ?? (task.srcPath ? { srcPath: task.srcPath, name: task.name } : null)
    if (!source) return null
    return transfer(id, source.srcPath, source.name)
  }

  // The list is the user's: signing out stops every transfer and removes what it left unfinished,
  // a file or the folder a folder download made (no one else may continue it: it is fetched with
  // its owner's token), before the page goes.
  joinSignOut('downloads', async () => {
    const unfinished = tasks.value.filter((task) => task.status === 'downloading' || task.status === 'paused')
    for (const controller of controllers.values()) controller.abort()
    await Promise.allSettled([...runs.values()])
    if (!isShell()) return
    const fs = await shellModule('fs')
    for (const task of unfinished) {
      if (!task.path) continue
      try {
        await fs.remove(task.path, task.folder ? { recursive: true } : undefined)
      } catch {
        // already gone
      }
    }
  })

  async function cancelDownload(id: number): Promise<void> {
    const task = find(id)
    const running = controllers.get(id)
    running?.abort()
    controllers.delete(id)
    sources.delete(id)
    keptBytes.delete(id)
    jobs.delete(id)
    pauses.delete(id)
    remove(id)
    // An unfinished file goes with its task.
    if (task && !task.folder && task.path && task.status !== 'done' && isShell()) {
      try {
        await (await shellModule('fs')).remove(task.path)
      } catch {
        // Already gone.
      }
    }
  }

  async function openDownloadFolder(): Promise<void> {
    if (!isShell()) return
    try {
      const stored = await (await openStoreFile('settings.json')).get<string>('downloadDir')
      if (stored) await (await shellModule('opener')).openPath(stored)
    } catch {
      // Nothing to open.
    }
  }

  async function openDownloadedFile(path: string): Promise<void> {
    if (!isShell()) return
    try {
      await (await shellModule('opener')).openPath(path)
    } catch {
      // The file may be gone.
    }
  }

  async function chooseDownloadFolder(): Promise<string | null> {
    if (!isShell()) return null
    const dialog = await shellModule('dialog')
    // Recursive, so the chosen folder's sub-folders (folder downloads) are writable too.
    const picked = await dialog.open({ title: CHOOSE_TITLE, directory: true, recursive: true })
    const folder = Array.isArray(picked) ? picked[0] : picked
    if (!folder) return null
    const settings = await openStoreFile('settings.json')
    await settings.set('downloadDir', folder)
    await settings.save()
    return folder
  }

  /** Deletes a finished task's file from disk and then the task; answers the failure's text, else null. */
  async function deleteDownloadedFile(id: number): Promise<string | null> {
    const task = find(id)
    if (!task?.path || !isShell()) return DELETE_FAILED
    try {
      // A folder download goes with everything in it.
      await (await shellModule('fs')).remove(task.path, { recursive: Boolean(task.folder) })
    } catch (error) {
      // The file is still there: so is its row.
      return messageOf(error, DELETE_FAILED)
    }
    remove(id)
    return null
  }

  return {
    tasks,
    panelOpen,
    unseen,
    activeCount,
    hydrate,
    add,
    update,
    remove,
    clearFinished,
    markSeen,
    downloadFile,
    downloadFolder: downloadFolder_,
    saveBytes,
    saveFromUrl,
    pauseDownload,
    resumeDownload,
    cancelDownload,
    openDownloadFolder,
    openDownloadedFile,
    chooseDownloadFolder,
    deleteDownloadedFile,
  }
})
