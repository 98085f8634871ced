// The storage upload queue: files go up a few at a time, started in the order they were queued,
// each with a job in the frame's job list, and outlive the storage view. Any entry can be
// cancelled, one going up included, and the queue goes on with the next. After each upload the
// window hears "storage:uploaded" {folderId, ok, name}. Finished entries stay listed until 4 s
// after the queue ran empty; failed ones stay, with their reason, until they are sent again or
// cleared, so no file the user meant to send goes missing in silence. The uploads of one run of
// the queue share one read of the token. Signing out stops the queue: the files going up are
// cancelled and files not yet sent are dropped, so none can go out later with the next user's token.
//
// A batch of small files ends hundreds of uploads a second: what the page shows of the queue (its
// lists, and the jobs' progress and ends) follows it at most once per SHOW_GAP_MS while uploads
// end, and at once after what the user does and when the queue runs empty. `going` and
// `failedCount` tell the queue's state at the moment they are asked.
import { defineStore } from 'pinia'
import { computed, shallowRef } from 'vue'
import { sessionTicket } from '@/shared/signOut'
import { useJobsStore } from '@/shared/stores/jobs'
import { apiClient, type ServiceClient } from '@/services/apiClient'
import { storageApi } from '@/services/storageApi'
import { useSpacedRun } from './spacedRun'
import { reopenPicked } from '@/platform/pickedFiles'

export const UPLOADED_EVENT = 'storage:uploaded'
export const TRIM_DELAY_MS = 4000
/** Files going up at the same time: a folder of small files goes at the speed of the link. */
export const UPLOADS_AT_ONCE = 4
/** How often, at most, the shown queue follows uploads that end while a batch goes up: every
 *  change shown redraws the window, which costs most of a batch of small files where the
 *  window is drawn without a graphics card. */
export const SHOW_GAP_MS = 250

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'error' | 'cancelled'

export interface UploadQueueItem {
  id: string
  name: string
  size: number
  folderId: number | null
  status: UploadStatus
  error?: string
  /** What the engine or the relay said of the failure, beside `error`, which says it in Turkish. */
  detail?: string
}

export interface UploadedDetail {
  folderId: number | null
  ok: boolean
  name: string
}

interface Queued {
  entry: UploadQueueItem
  file: File
  again?: boolean
}

// The file as it is on disk now (it may have been edited since it was picked), else as it was.
const currentFile = (file: File): Promise<File> => reopenPicked(file).then((now) => now ?? file, () => file)

function entryId(): string {
  return `up:${Date.now()}:${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`
}

export const useStorageUploadsStore = defineStore('storageUploads', () => {
  // The queue as it is; `items` is the queue as shown, the same entries read at the last showing.
  const entries: UploadQueueItem[] = []
  const items = shallowRef<UploadQueueItem[]>([])
  const isGoing = (item: UploadQueueItem) => item.status === 'queued' || item.status === 'uploading'
  const active = computed(() => items.value.filter(isGoing))
  const failed = computed(() => items.value.filter((item) => item.status === 'error'))
  /** What the view lists: what is still to go up, and what failed. */
  const listed = computed(() => items.value.filter((item) => isGoing(item) || item.status === 'error'))
  // `again`: a failed entry sent again, which reads the file as it is on disk now.
  const fifo: Queued[] = []
  // The files of failed entries, for sending them again.
  const failedFiles = new Map<string, File>()
  const stoppers = new Map<string, AbortController>()
  let uploaders = 0
  // The client of the queue's current run: one read of the token for all its uploads.
  let client: ServiceClient | null = null
  let trimTimer: ReturnType<typeof setTimeout> | null = null
  // What the jobs list has yet to hear, told at the next showing.
  const progressToShow = new Map<string, number>()
  const endsToShow = new Map<string, UploadStatus>()

  function show(): void {
    const jobs = useJobsStore()
    for (const [id, progress] of progressToShow) jobs.update(id, { progress })
    for (const [id, status] of endsToShow) jobs.finish(id, status)
    progressToShow.clear()
    endsToShow.clear()
    items.value = entries.slice()
  }
  const showing = useSpacedRun(show, SHOW_GAP_MS)

  /** Entries queued or going up now. */
  function going(): number {
    return entries.filter(isGoing).length
  }

  /** Entries that failed and are still listed now. */
  function failedCount(): number {
    return failedFiles.size
  }

  function startJob(entry: UploadQueueItem) {
    endsToShow.delete(entry.id)
    useJobsStore().start({
      id: entry.id,
      label: `Dosyalarım: ${entry.name}`,
      path: entry.folderId === null ? '/storage/files' : `/storage/files?folder=${entry.folderId}`,
      icon: 'pi pi-folder-open',
      // Known from the start: the side rail draws how far the batch has gone instead of a circle
      // that spins (redrawn every frame) until the last file goes up.
      progress: 0,
      cancel: () => cancel(entry.id),
    })
  }

  function end(entry: UploadQueueItem, status: UploadStatus): void {
    entry.status = status
    progressToShow.delete(entry.id)
    endsToShow.set(entry.id, status)
  }

  function enqueue(files: Iterable<File>, folderId: number | null): void {
    for (const file of files) {
      const entry: UploadQueueItem = { id: entryId(), name: file.name, size: file.size, folderId, status: 'queued' }
      entries.push(entry)
      fifo.push({ entry, file })
      startJob(entry)
    }
    pump()
    showing.now()
  }

  /** Queues failed entries again, in their order (all of them without `ids`), into the same folder. */
  function retry(ids?: readonly string[]): void {
    const wanted = ids ? new Set(ids) : null
    for (const entry of entries) {
      const file = entry.status === 'error' ? failedFiles.get(entry.id) : undefined
      if (!file || (wanted && !wanted.has(entry.id))) continue
      failedFiles.delete(entry.id)
      entry.status = 'queued'
      delete entry.error
      delete entry.detail
      fifo.push({ entry, file, again: true })
      startJob(entry)
    }
    pump()
    showing.now()
  }

  /** Takes failed entries off the list (all of them without `ids`). */
  function clearFailed(ids?: readonly string[]): void {
    const wanted = ids ? new Set(ids) : null
    const gone = (item: UploadQueueItem) => item.status === 'error' && (!wanted || wanted.has(item.id))
    keepOnly((item) => !gone(item))
    showing.now()
  }

  // Drops the entries `keep` refuses from the queue.
  function keepOnly(keep: (item: UploadQueueItem) => boolean): void {
    const kept = entries.filter(keep)
    for (const item of entries) if (!keep(item)) failedFiles.delete(item.id)
    entries.splice(0, entries.length, ...kept)
  }

  /** Takes a queued entry out of the queue, or stops the one going up. */
  function cancel(id: string): void {
    const waiting = fifo.findIndex((next) => next.entry.id === id)
    if (waiting >= 0) {
      const [{ entry }] = fifo.splice(waiting, 1)
      end(entry, 'cancelled')
      showing.now()
      return
    }
    stoppers.get(id)?.abort()
  }

  async function send(next: Queued, batch: ServiceClient): Promise<void> {
    const { entry } = next
    entry.status = 'uploading'
    showing.ask()
    const session = sessionTicket()
    const stopper = new AbortController()
    stoppers.set(entry.id, stopper)
    const file = next.again ? await currentFile(next.file) : next.file
    entry.size = file.size
    const result = await storageApi
      .upload(
        file,
        entry.folderId,
        (sent, total) => {
          if (total > 0 && session.current && entry.status === 'uploading') {
            progressToShow.set(entry.id, sent / total)
            showing.ask()
          }
        },
        stopper.signal,
        batch,
      )
      .finally(() => stoppers.delete(entry.id))
    // The user who queued it signed out meanwhile: the queue was emptied for them.
    if (!session.current) return
    if (stopper.signal.aborted) {
      // The user's own act: shown at once.
      end(entry, 'cancelled')
      showing.now()
    } else {
      if (result.ok) {
        end(entry, 'done')
      } else {
        entry.error = result.error || 'Yüklenemedi'
        if (result.detail) entry.detail = result.detail
        failedFiles.set(entry.id, file)
        end(entry, 'error')
      }
      showing.ask()
    }
    window.dispatchEvent(
      new CustomEvent<UploadedDetail>(UPLOADED_EVENT, { detail: { folderId: entry.folderId, ok: result.ok, name: entry.name } }),
    )
  }

  // One of the queue's uploaders: sends the next file until none is left.
  async function upload(batch: ServiceClient): Promise<void> {
    try {
      for (let next = fifo.shift(); next; next = fifo.shift()) await send(next, batch)
    } finally {
      if (--uploaders === 0) queueRanEmpty()
    }
  }

  // Starts uploaders until UPLOADS_AT_ONCE run or every queued file has one (each takes its first
  // file at once).
  function pump(): void {
    if (trimTimer) clearTimeout(trimTimer)
    trimTimer = null
    while (uploaders < UPLOADS_AT_ONCE && fifo.length > 0) {
      if (uploaders === 0) client = apiClient.sharingOneToken()
      uploaders++
      void upload(client!)
    }
  }

  function queueRanEmpty(): void {
    client = null
    showing.now()
    trimTimer = setTimeout(() => {
      trimTimer = null
      keepOnly((item) => isGoing(item) || item.status === 'error')
      showing.now()
    }, TRIM_DELAY_MS)
  }

  return { items, active, failed, listed, going, failedCount, enqueue, retry, clearFailed, cancel }
})
