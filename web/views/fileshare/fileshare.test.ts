import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useJobsStore } from '@/shared/stores/jobs'
import { apiClient, type ApiResult, type ProgressCallback } from '@/services/apiClient'
import { API_BASE, PUBLIC_WEB } from '@/services/config'
import { fileShareApi, type UploadAnswer } from './fileShareApi'
import { UPLOADED_EVENT, useFileShareStore } from './fileshare'
import { linkId, rowMeta } from './fileshareRules'

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, status: 200, data })
const fail = (error = ''): ApiResult<never> => ({ ok: false, status: 500, error })

describe('fileshare store', () => {
  let sendProgress: ProgressCallback
  let answer: (result: ApiResult<UploadAnswer>) => void
  let polls: ApiResult<{ percent?: number }>[]
  let heard: number

  const onUploaded = () => heard++

  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    heard = 0
    polls = []
    window.addEventListener(UPLOADED_EVENT, onUploaded)
    vi.spyOn(fileShareApi, 'start').mockResolvedValue(ok({ uploadId: 'u1' }))
    vi.spyOn(fileShareApi, 'progress').mockImplementation(async () => polls.shift() ?? fail())
    vi.spyOn(fileShareApi, 'upload').mockImplementation(
      (_id, _file, progress) =>
        new Promise((resolve) => {
          sendProgress = progress!
          answer = resolve
        }),
    )
  })

  afterEach(() => {
    window.removeEventListener(UPLOADED_EVENT, onUploaded)
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  const file = (size = 2048) => new File([new Uint8Array(size)], 'rapor.pdf')
  const job = () => useJobsStore().jobs.find((entry) => entry.id.startsWith('fileshare:'))

  it('takes the higher of both sources, never falls, and holds 99 until the answer', async () => {
    const store = useFileShareStore()
    polls = [ok({ percent: 30.4 }), ok({ percent: 10 }), ok({ percent: 100 })]
    void store.uploadFile(file())
    expect(store).toMatchObject({ uploading: true, percent: 0, phase: 'Hazırlanıyor…', fileName: 'rapor.pdf', totalSize: '2.0 KB' })
    expect(job()).toMatchObject({ label: 'Dosya Paylaşım: rapor.pdf', path: '/sharing/files', icon: 'pi pi-upload', progress: 0 })

    await vi.advanceTimersByTimeAsync(0)
    expect(store.percent).toBe(30)
    expect(store.phase).toBe('Yükleniyor… %30')
    sendProgress(20, 100)
    expect(store.percent).toBe(30)
    sendProgress(61, 100)
    expect(store.percent).toBe(61)
    expect(job()?.progress).toBeCloseTo(0.61)

    await vi.advanceTimersByTimeAsync(600)
    expect(store.percent).toBe(61)
    await vi.advanceTimersByTimeAsync(600)
    expect(store.percent).toBe(99)
    sendProgress(100, 100)
    expect(store).toMatchObject({ percent: 99, phase: 'Yükleniyor… %99', uploading: true })

    answer(ok({ id: 'x', downloadUrl: 'https://d.example/d/x', deleteUrl: 'https://d.example/del/x', deleteToken: 't' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(store).toMatchObject({
      percent: 100,
      phase: 'Tamamlandı!',
      showResult: true,
      uploading: false,
      downloadLink: 'https://d.example/d/x',
      deleteLink: 'https://d.example/del/x',
    })
    expect(heard).toBe(1)
    expect(job()?.status).toBe('done')

    const pollsSoFar = vi.mocked(fileShareApi.progress).mock.calls.length
    await vi.advanceTimersByTimeAsync(3000)
    expect(fileShareApi.progress).toHaveBeenCalledTimes(pollsSoFar)
  })

  it('builds encoded fallback links when the answer has none', async () => {
    const store = useFileShareStore()
    void store.uploadFile(file())
    await vi.advanceTimersByTimeAsync(0)
    answer(ok({ id: 'a/b?c', deleteToken: 't&admin=1#x' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(store.downloadLink).toBe(`${PUBLIC_WEB}/d/a%2Fb%3Fc`)
    expect(store.deleteLink).toBe(`${API_BASE}/files/delete/a%2Fb%3Fc?token=t%26admin%3D1%23x`)
  })

  it('says "Yükleniyor…" while the service reports nothing, and ignores a second file meanwhile', async () => {
    const store = useFileShareStore()
    void store.uploadFile(file())
    await vi.advanceTimersByTimeAsync(0)
    expect(store.phase).toBe('Yükleniyor…')
    await store.uploadFile(new File(['y'], 'other.txt'))
    expect(store.fileName).toBe('rapor.pdf')
    expect(fileShareApi.start).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['start refused with a text', fail('Dosya çok büyük'), null, 'Dosya çok büyük'],
    ['start refused without a text', fail(), null, 'Yükleme başlatılamadı'],
    ['upload refused with a text', null, fail('Kota dolu'), 'Kota dolu'],
    ['upload refused without a text', null, fail(), 'Yükleme başarısız'],
    ['upload answered without data', null, { ok: true, status: 200 } as ApiResult<UploadAnswer>, 'Yükleme başarısız'],
  ])('%s: shows the error and finishes the job as failed', async (_case, started, uploaded, text) => {
    if (started) vi.mocked(fileShareApi.start).mockResolvedValue(started)
    const store = useFileShareStore()
    void store.uploadFile(file())
    await vi.advanceTimersByTimeAsync(0)
    if (uploaded) answer(uploaded)
    await vi.advanceTimersByTimeAsync(0)
    expect(store).toMatchObject({ error: text, uploading: false, showResult: false })
    expect(job()?.status).toBe('error')
    expect(heard).toBe(0)

    store.reset()
    expect(store).toMatchObject({ error: '', percent: 0, fileName: '', downloadLink: '', deleteLink: '' })
  })
})

describe('fileShareApi', () => {
  afterEach(() => vi.restoreAllMocks())

  it('encodes the cursor and ids into their URLs and sends the file as the "file" part', async () => {
    const get = vi.spyOn(apiClient, 'get').mockResolvedValue(ok({}))
    const del = vi.spyOn(apiClient, 'del').mockResolvedValue(ok({}))
    const withProgress = vi.spyOn(apiClient, 'uploadWithProgress').mockResolvedValue(ok({}))
    const plain = vi.spyOn(apiClient, 'upload').mockResolvedValue(ok({}))

    await fileShareApi.mine()
    await fileShareApi.mine('2024-01-01T10:00:00+03:00&limit=1')
    await fileShareApi.progress('u/../1')
    await fileShareApi.deleteMine('f?x=1')
    expect(get.mock.calls.map(([path]) => path)).toEqual([
      '/files/mine?limit=50',
      '/files/mine?limit=50&before=2024-01-01T10%3A00%3A00%2B03%3A00%26limit%3D1',
      '/files/upload/progress/u%2F..%2F1',
    ])
    expect(del).toHaveBeenCalledWith('/files/mine/f%3Fx%3D1')

    const picked = new File(['abc'], 'a.txt')
    await fileShareApi.upload('u&1', picked, () => {})
    await fileShareApi.upload('u2', picked)
    expect(withProgress.mock.calls[0][0]).toBe('/files/upload?uploadId=u%261')
    expect((withProgress.mock.calls[0][1] as FormData).get('file')).toBeInstanceOf(File)
    expect(plain.mock.calls[0][0]).toBe('/files/upload?uploadId=u2')
  })
})

describe('file sharing texts', () => {
  it.each([
    ['https://x.example/d/abc123', 'abc123'],
    ['https://x.example/d/abc?dl=1', 'abc'],
    ['https://x.example/d/abc#top', 'abc'],
    ['https://x.example/d/abc/extra', 'abc'],
    ['https://x.example/share/abc', null],
    ['https://x.example/d/', null],
  ])('the id of %s is %s', (link, id) => {
    expect(linkId(link)).toBe(id)
  })

  it('writes a row with one decimal and the raw time when it cannot be read', () => {
    expect(rowMeta({ fileSize: 1536, uploadedAt: 'dün' })).toBe('1.5 KB · dün')
    expect(rowMeta({ fileSize: 5 * 1024 ** 5, uploadedAt: '2024-03-05T14:07:00' })).toMatch(/^5120\.0 TB · 0?5\.03\.2024 14:07$/)
  })
})
