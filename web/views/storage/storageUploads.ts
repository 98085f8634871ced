// The storage upload queue: files go up a few at a time, started in the order they were queued,
// each with a job in the frame's job list, and outlive the storage view. Any entry can be
// cancelled, one going up included, and the queue goes on with the next. After each upload the
// window hears "storage:uploaded" {folderId, ok, name}. Finished entries stay listed until 4 s
// after the queue ran empty; failed ones stay, with their reason, until they are sent again or
// cleared, so no file the user meant to send goes missing in silence. The uploads of one run of
// the queue share one read of the token. Signing out stops the queue: the files going up are
// cancelled and files not yet sent are dropped, so none can go out later with the next user's token.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { sessionTicket } from '@/shared/signOut'
import { useJobsStore } from '@/shared/stores/jobs'
import { apiClient, type ServiceClient } from '@/services/apiClient'
import { storageApi } from '@/services/storageApi'

export const UPLOADED_EVENT = 'storage:uploaded'
export const TRIM_DELAY_MS = 4000
/** Files going up at the same time: a folder of small files goes at the speed of the link. */
export const UPLOADS_AT_ONCE = 4

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'error' | 'cancelled'

export interface UploadQueueItem {
  id: string
  name: string
  size: number
  folderId: number | null
  status: UploadStatus
  error?: string
}

export interface UploadedDetail {
  folderId: number | null
  ok: boolean
  name: string
}

function entryId(): string {
  return `up:${Date.now()}:${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`
}

export const useStorageUploadsStore = defineStore('storageUploads', () => {
  const items = ref<UploadQueueItem[]>([])
  const active = computed(() => items.value.filter((item) => item.status === 'queued' || item.status === 'uploading'))
  const failed = computed(() => items.value.filter((item) => item.status === 'error'))
  /** What the view lists: what is still to go up, and what failed. */
  const listed = computed(() => items.value.filter((item) => item.status === 'queued' || item.status === 'uploading' || item.status === 'error'))
  const fifo: { entry: UploadQueueItem; file: File }[] = []
  // The files of failed entries, for sending them again.
  const failedFiles = new Map<string, File>()
  const stoppers = new Map<string, AbortController>()
  let uploaders = 0
  // The client of the queue's current run: one read of the token for all its uploads.
  let client: ServiceClient | null = null
  let trimTimer: ReturnType<typeof setTimeout> | null = null

  function find(id: string): UploadQueueItem | undefined {
    return items.value.find((item) => item.id === id)
  }

  function startJob(entry: UploadQueueItem) {
    useJobsStore().start({
      id: entry.id,
      label: `Dosyalarım: ${entry.name}`,
      path: entry.folderId === null ? '/storage/files' : `/storage/files?folder=${entry.folderId}`,
      icon: 'pi pi-folder-open',
      cancel: () => cancel(entry.id),
    })
  }

  function enqueue(files: Iterable<File>, folderId: number | null): void {
    for (const file of files) {
      items.value.push({ id: entryId(), name: file.name, size: file.size, folderId, status: 'queued' })
      const entry = items.value[items.value.length - 1]
      fifo.push({ entry, file })
      startJob(entry)
    }
    pump()
  }

  /** Queues failed entries again, in their order (all of them without `ids`), into the same folder. */
  function retry(ids?: readonly string[]): void {
    const wanted = ids ? new Set(ids) : null
    for (const entry of failed.value) {
      const file = failedFiles.get(entry.id)
      if (!file || (wanted && !wanted.has(entry.id))) continue
      failedFiles.delete(entry.id)
      entry.status = 'queued'
      delete entry.error
      fifo.push({ entry, file })
      startJob(entry)
    }
    pump()
  }

  /** Takes failed entries off the list (all of them without `ids`). */
  function clearFailed(ids?: readonly string[]): void {
    const wanted = ids ? new Set(ids) : null
    const gone = (item: UploadQueueItem) => item.status === 'error' && (!wanted || wanted.has(item.id))
    for (const item of items.value) if (gone(item)) failedFiles.delete(item.id)
    items.value = items.value.filter((item) => !gone(item))
  }

  /** Takes a queued entry out of the queue, or stops the one going up. */
  function cancel(id: string): void {
    const waiting = fifo.findIndex((next) => next.entry.id === id)
    if (waiting >= 0) {
      const [{ entry }] = fifo.splice(waiting, 1)
      const item = find(entry.id) ?? entry
      item.status = 'cancelled'
      useJobsStore().finish(item.id, 'cancelled')
      return
    }
    stoppers.get(id)?.abort()
  }

  async function send(next: { entry: UploadQueueItem; file: File }, batch: ServiceClient): Promise<void> {
    const jobs = useJobsStore()
    const entry = find(next.entry.id) ?? next.entry
    entry.status = 'uploading'
    const session = sessionTicket()
    const stopper = new AbortController()
    stoppers.set(entry.id, stopper)
    const result = await storageApi
      .upload(
        next.file,
        entry.folderId,
        (sent, total) => {
          if (total > 0 && session.current) jobs.update(entry.id, { progress: sent / total })
        },
        stopper.signal,
        batch,
      )
      .finally(() => stoppers.delete(entry.id))
    // The user who queued it signed out meanwhile: the queue was emptied for them.
    if (!session.current) return
    if (stopper.signal.aborted) {
      entry.status = 'cancelled'
      jobs.finish(entry.id, 'cancelled')
    } else if (result.ok) {
      entry.status = 'done'
      jobs.finish(entry.id, 'done')
    } else {
      entry.status = 'error'
      entry.error = result.error || 'Yüklenemedi'
      failedFiles.set(entry.id, next.file)
      jobs.finish(entry.id, 'error')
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
    trimTimer = setTimeout(() => {
      trimTimer = null
      items.value = items.value.filter((item) => item.status === 'queued' || item.status === 'uploading' || item.status === 'error')
    }, TRIM_DELAY_MS)
  }

  return { items, active, failed, listed, enqueue, retry, clearFailed, cancel }
})
