// The storage upload queue: files go up one at a time in the order they were queued, each with
// a job in the frame's job list, and outlive the storage view. Any entry can be cancelled, the
// one going up included, and the queue goes on with the next. After each upload the window
// hears "storage:uploaded" {folderId, ok, name}; finished entries stay listed until 4 s after
// the queue ran empty. Signing out stops the queue: the file going up is cancelled and files not
// yet sent are dropped, so none can go out later with the next user's token.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { sessionTicket } from '@/shared/signOut'
import { useJobsStore } from '@/shared/stores/jobs'
import { storageApi } from '@/services/storageApi'

export const UPLOADED_EVENT = 'storage:uploaded'
export const TRIM_DELAY_MS = 4000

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
  const fifo: { entry: UploadQueueItem; file: File }[] = []
  const stoppers = new Map<string, AbortController>()
  let running = false
  let trimTimer: ReturnType<typeof setTimeout> | null = null

  function find(id: string): UploadQueueItem | undefined {
    return items.value.find((item) => item.id === id)
  }

  function enqueue(files: Iterable<File>, folderId: number | null): void {
    const jobs = useJobsStore()
    for (const file of files) {
      items.value.push({ id: entryId(), name: file.name, size: file.size, folderId, status: 'queued' })
      const entry = items.value[items.value.length - 1]
      fifo.push({ entry, file })
      jobs.start({
        id: entry.id,
        label: `Dosyalarım: ${file.name}`,
        path: folderId === null ? '/storage/files' : `/storage/files?folder=${folderId}`,
        icon: 'pi pi-folder-open',
        cancel: () => cancel(entry.id),
      })
    }
    void pump()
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

  async function pump(): Promise<void> {
    if (running) return
    running = true
    if (trimTimer) clearTimeout(trimTimer)
    trimTimer = null
    const jobs = useJobsStore()
    try {
      for (let next = fifo.shift(); next; next = fifo.shift()) {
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
          )
          .finally(() => stoppers.delete(entry.id))
        // The user who queued it signed out meanwhile: the queue was emptied for them.
        if (!session.current) continue
        if (stopper.signal.aborted) {
          entry.status = 'cancelled'
          jobs.finish(entry.id, 'cancelled')
        } else if (result.ok) {
          entry.status = 'done'
          jobs.finish(entry.id, 'done')
        } else {
          entry.status = 'error'
          entry.error = result.error || 'Yüklenemedi'
          jobs.finish(entry.id, 'error')
        }
        window.dispatchEvent(
          new CustomEvent<UploadedDetail>(UPLOADED_EVENT, { detail: { folderId: entry.folderId, ok: result.ok, name: entry.name } }),
        )
      }
    } finally {
      running = false
    }
    trimTimer = setTimeout(() => {
      trimTimer = null
      items.value = items.value.filter((item) => item.status === 'queued' || item.status === 'uploading')
    }, TRIM_DELAY_MS)
  }

  return { items, active, enqueue, cancel }
})
