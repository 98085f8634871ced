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
      (_file, _folder, progress) =>
        new Promise((resolve) => {
          progress?.(1, 2)
          finishers.push((ok) => resolve(ok ? { ok: true, status: 200 } : { ok: false, status: 500, error: 'Kota dolu' }))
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
})
