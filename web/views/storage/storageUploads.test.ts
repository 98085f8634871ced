import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useJobsStore } from '@/shared/stores/jobs'
import { storageApi } from '@/services/storageApi'
import { UPLOADED_EVENT, useStorageUploadsStore, type UploadedDetail } from './storageUploads'

const file = (name: string) => new File(['x'], name)

describe('storage upload queue', () => {
  let finishers: Array<(ok: boolean) => void>
  let heard: UploadedDetail[]
  const listen = (event: Event) => heard.push((event as CustomEvent<UploadedDetail>).detail)

  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    finishers = []
    heard = []
    window.addEventListener(UPLOADED_EVENT, listen)
    vi.spyOn(storageApi, 'upload').mockImplementation(
      (_file, _folder, progress, signal) =>
        new Promise((resolve) => {
          progress?.(1, 2)
          finishers.push((ok) => resolve(ok ? { ok: true, status: 200 } : { ok: false, status: 500, error: 'Kota dolu' }))
          signal?.addEventListener('abort', () => resolve({ ok: false, status: 0, error: 'Yükleme iptal edildi' }))
        }),
    )
  })

  afterEach(() => {
    window.removeEventListener(UPLOADED_EVENT, listen)
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  it('uploads one at a time in order, reports each, and trims 4 s after the queue empties', async () => {
    const uploads = useStorageUploadsStore()
    const jobs = useJobsStore()
    uploads.enqueue([file('a'), file('b')], 3)
    uploads.enqueue([file('c')], null)
    await vi.advanceTimersByTimeAsync(0)
    expect(finishers).toHaveLength(1)
    expect(uploads.items.map((item) => item.status)).toEqual(['uploading', 'queued', 'queued'])
    expect(jobs.jobs.find((job) => job.id === uploads.items[0].id)).toMatchObject({ path: '/storage/files?folder=3', progress: 0.5, label: 'Dosyalarım: a' })

    finishers[0](true)
    await vi.advanceTimersByTimeAsync(0)
    finishers[1](false)
    await vi.advanceTimersByTimeAsync(0)
    expect(uploads.items[1]).toMatchObject({ status: 'error', error: 'Kota dolu' })
    finishers[2](true)
    await vi.advanceTimersByTimeAsync(0)
    expect(heard).toEqual([
      { folderId: 3, ok: true, name: 'a' },
      { folderId: 3, ok: false, name: 'b' },
      { folderId: null, ok: true, name: 'c' },
    ])
    expect(uploads.active).toEqual([])

    await vi.advanceTimersByTimeAsync(3999)
    expect(uploads.items).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(uploads.items).toEqual([])
  })

  it('cancels a queued entry and a stuck one, and goes on with the next', async () => {
    const uploads = useStorageUploadsStore()
    const jobs = useJobsStore()
    uploads.enqueue([file('stuck'), file('waiting'), file('next')], null)
    await vi.advanceTimersByTimeAsync(0)
    const [stuck, waiting] = uploads.items

    uploads.cancel(waiting.id)
    uploads.cancel(stuck.id)
    await vi.advanceTimersByTimeAsync(0)
    expect(uploads.items.map((item) => item.status)).toEqual(['cancelled', 'cancelled', 'uploading'])
    expect(storageApi.upload).toHaveBeenCalledTimes(2)
    expect(jobs.jobs.find((job) => job.id === waiting.id)?.status).toBe('cancelled')

    // The side rail's chip cancels through the job as well.
    await jobs.cancelPath('/storage/files')
    await vi.advanceTimersByTimeAsync(0)
    expect(uploads.items[2].status).toBe('cancelled')
    expect(uploads.active).toEqual([])
  })
})
