import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { flashMs } from '@/shared/ui/useFlash'

const api = vi.hoisted(() => ({
  items: vi.fn(),
  allFolders: vi.fn(),
  quota: vi.fn(),
  createShare: vi.fn(),
  trashItems: vi.fn(),
  restore: vi.fn(),
  viewText: vi.fn(),
  checkView: vi.fn(),
  previewSrc: vi.fn(),
  downloadBlob: vi.fn(),
  upload: vi.fn(),
}))
vi.mock('@/services/storageApi', () => ({ storageApi: api }))
const copyText = vi.hoisted(() => vi.fn())
vi.mock('@/shared/text/copyText', () => ({ copyText }))

const { useAuthStore } = await import('@/shared/stores/auth')
const StorageView = (await import('./StorageView.vue')).default
const { UPLOADS_AT_ONCE, useStorageUploadsStore } = await import('./storageUploads')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const ROOT = [
  { type: 'file', id: 11, name: 'b.txt', fileId: 'f-b', contentType: 'text/plain', size: 3 },
  { type: 'folder', id: 2, name: 'Z', createdAt: '' },
  { type: 'file', id: 10, name: 'A.html', fileId: 'f-a', contentType: 'text/html', size: 2048 },
]

async function mountAt(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: StorageView }] })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(StorageView, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}
// Each test's view is unmounted after it, so no earlier view still hears the upload events.
const mounted: { unmount(): void }[] = []

beforeEach(() => {
  setActivePinia(createPinia())
  const auth = useAuthStore()
  auth.token = 't'
  for (const fn of Object.values(api)) fn.mockReset()
  api.items.mockImplementation(async (id: number | null) => ok(id === null ? { items: ROOT, breadcrumb: [] } : { items: [], breadcrumb: [{ id, name: 'Z' }] }))
  api.allFolders.mockResolvedValue(ok([{ id: 2, name: 'Z', parentId: null }]))
  api.quota.mockResolvedValue(ok({ usedBytes: 1536, totalBytes: 1024, usedPercentage: 130, folderCount: 1, fileCount: 2 }))
  api.viewText.mockResolvedValue({ ok: true, status: 200, blob: new Blob(['<p>merhaba</p>']), contentType: 'text/html' })
  copyText.mockReset().mockResolvedValue(true)
})

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('StorageView', () => {
  it('lists folders first in Turkish order and caps the quota bar at 100 %', async () => {
    const wrapper = await mountAt('/storage/files')
    expect(wrapper.findAll('[data-test=tile]').map((tile) => tile.attributes('data-name'))).toEqual(['Z', 'A.html', 'b.txt'])
    expect(wrapper.find('.quota__fill').attributes('style')).toContain('width: 100%')
  })

  it('draws only the tiles on screen of a folder of 50,000 files; a scrolled-to tile opens its own file', async () => {
    const files = Array.from({ length: 50_000 }, (_, i) => ({
      type: 'file',
      id: 100 + i,
      name: `f${String(i).padStart(5, '0')}.txt`,
      fileId: `f-${i}`,
      contentType: 'text/plain',
      size: 1,
    }))
    api.items.mockResolvedValue(ok({ items: files, breadcrumb: [] }))
    const wrapper = await mountAt('/storage/files')
    const drawn = () => wrapper.findAll('[data-test=tile]').map((tile) => tile.attributes('data-name'))
    expect(drawn()[0]).toBe('f00000.txt')
    expect(drawn().length).toBeLessThan(100)
    // happy-dom lays nothing out: one tile a row.
    const list = wrapper.find('[data-test=virtual-list]')
    list.element.scrollTop = 40_000 * 118
    await list.trigger('scroll')
    expect(drawn()).toContain('f40000.txt')
    expect(drawn().length).toBeLessThan(100)
    await wrapper.find('[data-test=tile][data-name="f40000.txt"]').trigger('click')
    await flushPromises()
    expect(api.viewText.mock.calls[0][0]).toBe('f-40000')
  })

  it('draws only the rows on screen of a trash of 50,000 items; a scrolled-to row restores its own item', async () => {
    const gone = Array.from({ length: 50_000 }, (_, i) => ({ type: 'file', id: i, name: `g${i}.txt`, deletedAt: '2026-12-01T10:00:00Z' }))
    api.trashItems.mockResolvedValue(ok({ items: gone }))
    api.restore.mockResolvedValue(ok())
    const wrapper = await mountAt('/storage/files')
    await wrapper.find('[data-test=trash]').trigger('click')
    await flushPromises()
    const drawn = () => wrapper.findAll('[data-test=trash-row] .trash__name').map((name) => name.text())
    expect(drawn()[0]).toBe('g0.txt')
    expect(drawn().length).toBeLessThan(100)
    const list = wrapper.find('[data-test=trash-list] [data-test=virtual-list]')
    list.element.scrollTop = 30_000 * 48
    await list.trigger('scroll')
    expect(drawn()).toContain('g30000.txt')
    expect(drawn().length).toBeLessThan(100)
    const row = wrapper.findAll('[data-test=trash-row]').find((r) => r.find('.trash__name').text() === 'g30000.txt')!
    await row.find('[data-test=restore]').trigger('click')
    await flushPromises()
    expect(api.restore).toHaveBeenCalledWith('file', 30000)
  })

  it.each([
    ['/storage/files?folder=x12&file=f-a', null],
    ['/storage/files?folder=&file=f-a', null],
  ])('%s opens the root and previews the file in a frame without permissions', async (path, folder) => {
    const wrapper = await mountAt(path)
    expect(api.items).toHaveBeenLastCalledWith(folder)
    const frame = wrapper.find('[data-test=preview-html]')
    expect(frame.exists()).toBe(true)
    expect(frame.attributes('sandbox')).toBe('')
  })

  it('lists the uploads under way, each with a cancel that stops it', async () => {
    api.upload.mockImplementation(
      (_file: File, _folder: unknown, _progress: unknown, signal: AbortSignal) =>
        new Promise((resolve) => signal.addEventListener('abort', () => resolve({ ok: false, status: 0, error: 'Yükleme iptal edildi' }))),
    )
    const wrapper = await mountAt('/storage/files')
    const names = ['büyük.iso', 'b.txt', 'c.txt', 'd.txt', 'sonra.txt']
    useStorageUploadsStore().enqueue(names.map((name) => new File(['x'], name)), null)
    await flushPromises()
    const listed = () => wrapper.findAll('[data-test=upload-entry] .uploads__name').map((name) => name.text())
    expect(listed()).toEqual(names)
    expect(api.upload).toHaveBeenCalledTimes(UPLOADS_AT_ONCE)

    await wrapper.findAll('[data-test=upload-cancel]')[0].trigger('click')
    await flushPromises()
    expect(api.upload).toHaveBeenCalledTimes(5)  // the next one went up
    expect(listed()).toEqual(names.slice(1))
  })

  it('draws only the rows on screen of 3,000 dropped files; a far row cancels its own upload', async () => {
    api.upload.mockImplementation(
      (_file: File, _folder: unknown, _progress: unknown, signal: AbortSignal) =>
        new Promise((resolve) => signal.addEventListener('abort', () => resolve({ ok: false, status: 0, error: 'Yükleme iptal edildi' }))),
    )
    const wrapper = await mountAt('/storage/files')
    useStorageUploadsStore().enqueue(Array.from({ length: 3000 }, (_, i) => new File(['x'], `d${i}.txt`)), null)
    await flushPromises()
    const listed = () => wrapper.findAll('[data-test=upload-entry] .uploads__name').map((name) => name.text())
    expect(listed()[0]).toBe('d0.txt')
    expect(listed().length).toBeLessThan(100)
    const list = wrapper.find('[data-test=upload-list]')
    list.element.scrollTop = 2500 * 40
    await list.trigger('scroll')
    expect(listed()).toContain('d2500.txt')
    expect(listed().length).toBeLessThan(100)
    const row = wrapper.findAll('[data-test=upload-entry]').find((entry) => entry.find('.uploads__name').text() === 'd2500.txt')!
    await row.find('[data-test=upload-cancel]').trigger('click')
    await flushPromises()
    expect(listed()).not.toContain('d2500.txt')
    expect(listed()).toContain('d2501.txt')
    expect(useStorageUploadsStore().active).toHaveLength(2999)
    expect(api.upload).toHaveBeenCalledTimes(UPLOADS_AT_ONCE)
  })

  it('reads the folder and the quota again at most once a second while a batch goes up, and once as it ends', async () => {
    vi.useFakeTimers()
    const finishers: (() => void)[] = []
    api.upload.mockImplementation(() => new Promise((resolve) => finishers.push(() => resolve(ok()))))
    await mountAt('/storage/files')
    api.items.mockClear()
    api.quota.mockClear()
    useStorageUploadsStore().enqueue(Array.from({ length: 8 }, (_, i) => new File(['x'], `k${i}.txt`)), null)
    const finish = async (count: number) => {
      for (const done of finishers.splice(0, count)) done()
      await vi.advanceTimersByTimeAsync(0)
    }
    await finish(3)
    expect(api.items).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(api.items).toHaveBeenCalledTimes(2)
    await finish(4)
    await vi.advanceTimersByTimeAsync(400)
    expect(api.items).toHaveBeenCalledTimes(2)
    await finish(1)
    expect([api.items.mock.calls.length, api.quota.mock.calls.length]).toEqual([3, 3])
  })

  it('reading the folder on screen again keeps its tiles in place; only another folder says it is loading', async () => {
    const wrapper = await mountAt('/storage/files')
    let answer: (value: unknown) => void = () => {}
    api.items.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    api.upload.mockResolvedValue(ok())
    useStorageUploadsStore().enqueue([new File(['x'], 'k.txt')], null)
    await flushPromises()
    expect(api.items).toHaveBeenCalledTimes(2) // the folder on screen, read again after the upload
    expect(wrapper.text()).not.toContain('Yükleniyor…')
    expect(wrapper.text()).toContain('b.txt')
    answer(ok({ items: ROOT, breadcrumb: [] }))
    await flushPromises()

    await wrapper.get('[data-test="tile"][data-name="Z"]').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('Yükleniyor…')
    answer(ok({ items: [], breadcrumb: [{ id: 2, name: 'Z' }] }))
    await flushPromises()
    expect(wrapper.text()).not.toContain('Yükleniyor…')
  })

  it('a folder gone on another computer says so; the uploads into it stay listed with the reason, to send again or clear', async () => {
    api.upload.mockResolvedValue({ ok: false, status: 404, error: 'Klasör bulunamadı' })
    const wrapper = await mountAt('/storage/files?folder=2')
    api.items.mockResolvedValue({ ok: false, status: 404, error: 'Klasör bulunamadı' })
    useStorageUploadsStore().enqueue(['a.txt', 'b.txt', 'c.txt'].map((name) => new File(['x'], name)), 2)
    await flushPromises()
    expect(wrapper.get('[data-test=folder-gone]').text()).toContain('Klasör bulunamadı')
    expect(wrapper.findAll('[data-test=tile]')).toEqual([])
    const failures = () => wrapper.findAll('[data-test=upload-entry]').map((row) => [row.get('.uploads__name').text(), row.get('[data-test=upload-error]').text()])
    expect(failures()).toEqual([['a.txt', 'Klasör bulunamadı'], ['b.txt', 'Klasör bulunamadı'], ['c.txt', 'Klasör bulunamadı']])
    expect(wrapper.get('[data-test=upload-failures]').text()).toContain('3 dosya yüklenemedi')
    expect(wrapper.get('[data-test=flash]').text()).toBe('3 dosya yüklenemedi')

    api.upload.mockClear().mockResolvedValue(ok())
    await wrapper.findAll('[data-test=upload-retry]')[1].trigger('click')
    await flushPromises()
    expect(api.upload.mock.calls.map(([file, folder]) => [file.name, folder])).toEqual([['b.txt', 2]])
    expect(failures().map(([name]) => name)).toEqual(['a.txt', 'c.txt'])
    await wrapper.get('[data-test=upload-clear]').trigger('click')
    expect(wrapper.find('[data-test=upload-list]').exists()).toBe(false)
  })

  it("a preview of a file replaced elsewhere says the service's word and reads the folder again", async () => {
    const wrapper = await mountAt('/storage/files')
    api.viewText.mockResolvedValue({ ok: false, status: 404, error: 'Dosya bulunamadı' })
    api.items.mockClear()
    await wrapper.get('[data-test=tile][data-name="b.txt"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('.preview__error').text()).toBe('Dosya bulunamadı')
    expect(api.items).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['img', 'foto.png', 'image/png'],
    ['video', 'film.mp4', 'video/mp4'],
    ['audio', 'ses.mp3', 'audio/mpeg'],
  ])("the %s preview of a file it cannot load says what the service says of it and reads the folder again", async (element, name, contentType) => {
    const file = { type: 'file', id: 12, name, fileId: 'f-m', contentType, size: 9 }
    api.items.mockResolvedValue(ok({ items: [file], breadcrumb: [] }))
    api.previewSrc.mockResolvedValue('blob:önizleme')
    const wrapper = await mountAt('/storage/files')
    await wrapper.get(`[data-test=tile][data-name="${name}"]`).trigger('click')
    await flushPromises()
    api.items.mockClear()
    api.checkView.mockResolvedValue({ ok: false, status: 404, error: 'Dosya bulunamadı' })
    await wrapper.get(`.preview__body ${element}`).trigger('error')
    await flushPromises()
    expect(api.checkView).toHaveBeenCalledWith('f-m')
    expect(wrapper.get('.preview__error').text()).toBe('Dosya bulunamadı')
    expect(wrapper.find(`.preview__body ${element}`).exists()).toBe(false)
    expect(api.items).toHaveBeenCalledTimes(1)
  })

  it('a media file the service still serves but that cannot be shown says so and keeps the listing', async () => {
    const file = { type: 'file', id: 12, name: 'bozuk.png', fileId: 'f-m', contentType: 'image/png', size: 9 }
    api.items.mockResolvedValue(ok({ items: [file], breadcrumb: [] }))
    api.previewSrc.mockResolvedValue('blob:önizleme')
    api.checkView.mockResolvedValue({ ok: true, status: 206, data: null })
    const wrapper = await mountAt('/storage/files')
    await wrapper.get('[data-test=tile][data-name="bozuk.png"]').trigger('click')
    await flushPromises()
    api.items.mockClear()
    await wrapper.get('.preview__body img').trigger('error')
    await flushPromises()
    expect(wrapper.get('.preview__error').text()).toBe('Önizleme yüklenemedi')
    expect(api.items).not.toHaveBeenCalled()
  })

  it('a share answer without a link flashes the failure, which stays until it can have been read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    api.createShare.mockResolvedValue(ok({}))
    const wrapper = await mountAt('/storage/files')
    await wrapper.findAll('[data-test=tile]')[2].trigger('contextmenu')
    await flushPromises()
    const share = [...document.querySelectorAll('button, [role=menuitem], li')].find((node) => node.textContent?.includes('Link Paylaş')) as HTMLElement
    share.click()
    await flushPromises()
    expect([wrapper.get('[data-test=flash]').text(), wrapper.get('[data-test=flash]').classes('flash--err')]).toEqual(['Paylaşım oluşturulamadı', true])
    expect(copyText).not.toHaveBeenCalled()
    vi.advanceTimersByTime(2200)
    await flushPromises()
    expect(wrapper.find('[data-test=flash]').exists()).toBe(true)
    vi.advanceTimersByTime(flashMs('err', 'Paylaşım oluşturulamadı', 2200) - 2200)
    await flushPromises()
    expect(wrapper.find('[data-test=flash]').exists()).toBe(false)
  })
})
