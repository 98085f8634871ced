import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useJobsStore } from '@/shared/stores/jobs'
import { storageApi } from '@/services/storageApi'
import { watch } from 'vue'
import { SHOW_GAP_MS, TRIM_DELAY_MS, UPLOADED_EVENT, useStorageUploadsStore, type UploadedDetail } from './storageUploads'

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

  it('sends 4 at a time in the order queued, reports each, keeps the failed ones listed and trims the rest 4 s after the queue empties', async () => {
    const uploads = useStorageUploadsStore()
    const jobs = useJobsStore()
    uploads.enqueue(['a', 'b', 'c', 'd', 'e'].map(file), 3)
    uploads.enqueue([file('f')], null)
    await vi.advanceTimersByTimeAsync(0)
    expect(finishers).toHaveLength(4)
    expect(uploads.items.map((item) => item.status)).toEqual(['uploading', 'uploading', 'uploading', 'uploading', 'queued', 'queued'])
    expect(jobs.jobs.find((job) => job.id === uploads.items[0].id)).toMatchObject({ path: '/storage/files?folder=3', progress: 0.5, label: 'Dosyalarım: a' })

    finishers[1](false)
    await vi.advanceTimersByTimeAsync(0)
    expect(finishers).toHaveLength(5)
    expect(uploads.items[1]).toMatchObject({ status: 'error', error: 'Kota dolu' })
    for (const index of [0, 2, 3, 4]) finishers[index](true)
    await vi.advanceTimersByTimeAsync(0)
    finishers[5](false)
    await vi.advanceTimersByTimeAsync(0)
    expect(heard).toEqual([
      { folderId: 3, ok: false, name: 'b' },
      { folderId: 3, ok: true, name: 'a' },
      { folderId: 3, ok: true, name: 'c' },
      { folderId: 3, ok: true, name: 'd' },
      { folderId: 3, ok: true, name: 'e' },
      { folderId: null, ok: false, name: 'f' },
    ])
    expect(uploads.active).toEqual([])

    await vi.advanceTimersByTimeAsync(TRIM_DELAY_MS)
    expect(uploads.listed.map((item) => [item.name, item.status, item.error])).toEqual([
      ['b', 'error', 'Kota dolu'],
      ['f', 'error', 'Kota dolu'],
    ])
    expect(uploads.items).toEqual(uploads.listed)
  })

  it('sends failed files again into their folder, or clears them; a run of the queue shares one read of the token', async () => {
    const uploads = useStorageUploadsStore()
    uploads.enqueue([file('a'), file('b'), file('c')], 7)
    await vi.advanceTimersByTimeAsync(0)
    for (const finish of finishers) finish(false)
    await vi.advanceTimersByTimeAsync(0)
    const clients = () => vi.mocked(storageApi.upload).mock.calls.map((call) => call[4])
    expect(new Set(clients()).size).toBe(1)

    const [a, b, c] = uploads.items
    uploads.clearFailed([c.id])
    uploads.retry([b.id])
    await vi.advanceTimersByTimeAsync(0)
    expect(vi.mocked(storageApi.upload).mock.calls.at(-1)?.slice(0, 2)).toEqual([expect.objectContaining({ name: 'b' }), 7])
    expect(uploads.listed.map((item) => [item.name, item.status])).toEqual([['a', 'error'], ['b', 'uploading']])
    // A new run of the queue reads the token again.
    expect(new Set(clients()).size).toBe(2)
    finishers[3](true)
    await vi.advanceTimersByTimeAsync(0)
    uploads.clearFailed()
    expect(uploads.listed).toEqual([])
    expect(a.status).toBe('error')
  })

  it('a batch follows ending uploads at most once per gap: the jobs show how far it went, the end shows at once', async () => {
    const uploads = useStorageUploadsStore()
    const jobs = useJobsStore()
    uploads.enqueue(Array.from({ length: 12 }, (_, i) => file(`k${i}`)), null)
    // The side rail has the batch's progress from the start (the four going up are half sent)
    // instead of a circle that spins.
    expect(jobs.byPath[0].progress).toBeCloseTo((4 * 0.5) / 12)
    await vi.advanceTimersByTimeAsync(SHOW_GAP_MS)
    const shown: string[][] = []
    watch(() => uploads.items, (list) => shown.push(list.map((item) => item.status)), { flush: 'sync' })

    // Eight files end within one gap: the first shows at once, the other seven together at the
    // gap's end.
    for (let round = 0; round < 2; round++) {
      for (const finish of finishers.splice(0, 4)) finish(true)
      await vi.advanceTimersByTimeAsync(0)
    }
    expect(shown).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(SHOW_GAP_MS)
    expect(shown).toHaveLength(2)
    expect(uploads.active).toHaveLength(4)
    expect(jobs.byPath[0]).toMatchObject({ count: 4 })

    // The last ones: the emptied queue shows at once.
    for (const finish of finishers.splice(0)) finish(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown).toHaveLength(3)
    expect(uploads.active).toEqual([])
    expect(jobs.running).toEqual([])
  })

  it('cancels a queued entry and a stuck one, and goes on with the next', async () => {
    const uploads = useStorageUploadsStore()
    const jobs = useJobsStore()
    uploads.enqueue(['stuck', 'b', 'c', 'd', 'waiting', 'next'].map(file), null)
    await vi.advanceTimersByTimeAsync(0)
    const [stuck, , , , waiting] = uploads.items

    uploads.cancel(waiting.id)
    uploads.cancel(stuck.id)
    await vi.advanceTimersByTimeAsync(0)
    expect(uploads.items.map((item) => item.status)).toEqual(['cancelled', 'uploading', 'uploading', 'uploading', 'cancelled', 'uploading'])
    expect(storageApi.upload).toHaveBeenCalledTimes(5)
    expect(jobs.jobs.find((job) => job.id === waiting.id)?.status).toBe('cancelled')

    // The side rail's chip cancels through the job as well.
    await jobs.cancelPath('/storage/files')
    await vi.advanceTimersByTimeAsync(0)
    expect(uploads.items.map((item) => item.status)).toEqual(Array(6).fill('cancelled'))
    expect(uploads.active).toEqual([])
  })
})
