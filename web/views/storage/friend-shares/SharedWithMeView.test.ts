import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import type { IncomingShare } from './friendSharesApi'

const api = vi.hoisted(() => ({
  sharedWithMe: vi.fn(),
  shareContents: vi.fn(),
  shareFolders: vi.fn(),
  hide: vi.fn(),
  unhide: vi.fn(),
  uploadToShare: vi.fn(),
  createFolderInShare: vi.fn(),
  deleteFileInShare: vi.fn(),
  deleteFolderInShare: vi.fn(),
}))
vi.mock('./friendSharesApi', () => ({ friendSharesApi: api }))
const storageApi = vi.hoisted(() => ({ viewText: vi.fn(), previewSrc: vi.fn(), downloadBlob: vi.fn() }))
vi.mock('@/services/storageApi', () => ({ storageApi }))

const { useAuthStore } = await import('@/shared/stores/auth')
const { useDownloadsStore } = await import('@/shared/downloads/downloads')
const SharedWithMeView = (await import('./SharedWithMeView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (error = 'olmadı') => ({ ok: false, status: 500, error })
const share = (over: Partial<IncomingShare>): IncomingShare => ({
  id: 0, ownerId: 1, ownerUsername: 'ayse', itemType: 'folder', itemName: '', fileId: null, canDownload: true, canAdd: false, canDelete: false, ...over,
})
// Ayşe shares a folder that allows adding and a file that forbids download; Mehmet a folder
// the user has hidden.
const PROJE = share({ id: 1, itemName: 'Proje', canAdd: true })
const RAPOR = share({ id: 2, itemType: 'file', itemName: 'rapor.txt', fileId: 'f-rapor', fileSize: 1536, contentType: 'text/plain', canDownload: false })
const ARSIV = share({ id: 3, ownerId: 2, ownerUsername: 'mehmet', itemName: 'Arşiv' })

let router: Router

async function mountAt(path: string) {
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: SharedWithMeView }] })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(SharedWithMeView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const tiles = (wrapper: VueWrapper) => wrapper.findAll('[data-test=tile]').map((tile) => tile.attributes('data-name'))
const tile = (wrapper: VueWrapper, name: string) => wrapper.find(`[data-test=tile][data-name="${name}"]`)
const menuLabels = () => [...document.querySelectorAll('[role=menuitem]')].map((item) => item.textContent?.trim())

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  for (const fn of Object.values(api)) fn.mockReset()
  api.sharedWithMe.mockImplementation(async (includeHidden: boolean) => ok({ shares: includeHidden ? [PROJE, RAPOR, ARSIV] : [PROJE, RAPOR] }))
  api.shareContents.mockImplementation(async (_id: number, sub?: number | null) =>
    ok({ items: sub ? [] : [{ type: 'file', id: 9, name: 'plan.txt', fileId: 'f-plan', size: 4 }, { type: 'folder', id: 8, name: 'Alt' }] }),
  )
  api.shareFolders.mockResolvedValue(ok({ folders: [{ id: 8, name: 'Alt', parentId: null }] }))
})

afterEach(() => {
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('SharedWithMeView', () => {
  it('leaves hidden shares out, and shows them dimmed when asked', async () => {
    const wrapper = await mountAt('/storage/shared')
    expect(tiles(wrapper)).toEqual(['ayse'])
    expect(wrapper.find('[data-test=tile] small').text()).toBe('2 paylaşım')

    await wrapper.find('[data-test=show-hidden]').trigger('click')
    expect(tiles(wrapper)).toEqual(['ayse', 'mehmet'])
    await tile(wrapper, 'mehmet').trigger('click')
    expect(tiles(wrapper)).toEqual(['Arşiv'])
    expect(tile(wrapper, 'Arşiv').classes()).toContain('tile--dim')

    // Its menu restores it.
    api.unhide.mockResolvedValue(ok())
    await tile(wrapper, 'Arşiv').trigger('contextmenu')
    expect(menuLabels()).toEqual(['Aç', 'Geri Getir'])
    const calls = api.sharedWithMe.mock.calls.length
    ;([...document.querySelectorAll('[role=menuitem]')].at(-1) as HTMLElement).click()
    await flushPromises()
    expect(api.unhide).toHaveBeenCalledWith(3)
    expect(wrapper.find('[data-test=flash]').text()).toBe('Geri getirildi')
    expect(api.sharedWithMe.mock.calls.length).toBe(calls + 2)
  })

  it('opens a hidden share named by the query, and follows a later query', async () => {
    const wrapper = await mountAt('/storage/shared?share=3')
    expect(api.shareContents).toHaveBeenLastCalledWith(3, null)
    expect(wrapper.findAll('[data-test=breadcrumb] a').map((a) => a.text())).toEqual(['Paylaşılanlar', 'mehmet', 'Arşiv'])
    expect(tiles(wrapper)).toEqual(['Alt', 'plan.txt'])

    await router.push('/storage/shared?share=1')
    await flushPromises()
    expect(api.shareContents).toHaveBeenLastCalledWith(1, null)
    expect(wrapper.find('[data-test=crumb-owner]').text()).toBe('ayse')

    // A share made since the lists were read is found by reading them again.
    const YENI = share({ id: 4, ownerId: 5, ownerUsername: 'can', itemName: 'Yeni' })
    api.sharedWithMe.mockImplementation(async () => ok({ shares: [PROJE, RAPOR, ARSIV, YENI] }))
    await router.push('/storage/shared?share=4')
    await flushPromises()
    expect(api.shareContents).toHaveBeenLastCalledWith(4, null)
    expect(wrapper.find('[data-test=crumb-owner]').text()).toBe('can')
  })

  it('lists folders then files of a person, and a file share without download offers only preview and hide', async () => {
    const wrapper = await mountAt('/storage/shared')
    await tile(wrapper, 'ayse').trigger('click')
    expect(tiles(wrapper)).toEqual(['Proje', 'rapor.txt'])
    expect(tile(wrapper, 'rapor.txt').find('small').text()).toBe('1.5 KB')
    await tile(wrapper, 'rapor.txt').trigger('contextmenu')
    expect(menuLabels()).toEqual(['Önizle', 'Gizle'])

    // Its preview leaves out "İndir" as well.
    storageApi.viewText.mockResolvedValue({ ok: true, status: 200, blob: new Blob(['rapor']), contentType: 'text/plain' })
    await tile(wrapper, 'rapor.txt').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=preview-modal]').exists()).toBe(true)
    expect(wrapper.find('[data-test=preview-download]').exists()).toBe(false)
  })

  it('the background menu has nothing outside a share that allows adding', async () => {
    const wrapper = await mountAt('/storage/shared')
    await wrapper.find('[data-test=content]').trigger('contextmenu')
    expect(menuLabels()).toEqual([])
    expect(wrapper.find('[data-test=upload]').exists()).toBe(false)

    await router.push('/storage/shared?share=1')
    await flushPromises()
    await wrapper.find('[data-test=content]').trigger('contextmenu')
    expect(menuLabels()).toEqual(['Yeni Klasör', 'Dosya Yükle'])
    // Without the delete flag the entries offer no "Sil".
    await tile(wrapper, 'plan.txt').trigger('contextmenu')
    expect(menuLabels()).toEqual(['Önizle', 'İndir'])
  })

  it.each([
    ['every file arrived', [ok(), ok(), ok()], 'Yüklendi'],
    ['two were refused', [ok(), fail(), fail()], '2 dosya yüklenemedi'],
  ])('an upload into a share reports when %s', async (_, answers, text) => {
    const wrapper = await mountAt('/storage/shared?share=1')
    await tile(wrapper, 'Alt').trigger('click')
    await flushPromises()
    for (const answer of answers) api.uploadToShare.mockResolvedValueOnce(answer)
    const files = ['a', 'b', 'c'].map((name) => new File([name], `${name}.txt`))
    const picker = wrapper.find('[data-test=file-picker]')
    Object.defineProperty(picker.element, 'files', { value: files, configurable: true })
    await picker.trigger('change')
    await flushPromises()
    expect(api.uploadToShare.mock.calls).toEqual(files.map((file) => [1, file, 8]))
    expect(wrapper.find('[data-test=flash]').text()).toBe(text)
    expect(api.shareContents).toHaveBeenLastCalledWith(1, 8)
  })

  it('downloads an entry through the downloads manager and flashes its failure', async () => {
    const downloadFile = vi.spyOn(useDownloadsStore(), 'downloadFile').mockResolvedValue({ ok: false, error: 'Diske yazılamadı' })
    const wrapper = await mountAt('/storage/shared?share=1')
    await tile(wrapper, 'plan.txt').trigger('contextmenu')
    ;([...document.querySelectorAll('[role=menuitem]')].find((item) => item.textContent?.includes('İndir')) as HTMLElement).click()
    await flushPromises()
    expect(downloadFile).toHaveBeenCalledWith('/storage/download/f-plan', 'plan.txt')
    expect(wrapper.find('[data-test=flash]').text()).toBe('Diske yazılamadı')
  })

  it('expands an owner into the folder tree and navigates from a node', async () => {
    const wrapper = await mountAt('/storage/shared')
    await wrapper.find('[data-test=tree-owner][data-name=ayse] [data-test=owner-toggle]').trigger('click')
    await flushPromises()
    expect(api.shareFolders.mock.calls).toEqual([[1]])
    await wrapper.find('[data-test=shared-tree-node][data-name=Proje] [data-test=tree-toggle]').trigger('click')
    await wrapper.find('[data-test=shared-tree-node][data-name=Alt]').trigger('click')
    await flushPromises()
    expect(api.shareContents).toHaveBeenLastCalledWith(1, 8)
    expect(wrapper.find('[data-test=shared-tree-node][data-name=Alt]').classes()).toContain('tree-row--active')
    expect(wrapper.findAll('[data-test=crumb]').map((crumb) => crumb.text())).toEqual(['Proje', 'Alt'])
    expect(wrapper.find('[data-test=tree-file-share]').text()).toBe('rapor.txt')
  })

  it('draws only the tiles on screen of a shared folder of 50,000 entries; a far tile opens its own folder', async () => {
    const many = Array.from({ length: 50_000 }, (_, i) => ({ type: 'folder', id: 1000 + i, name: `k${String(i).padStart(5, '0')}` }))
    api.shareContents.mockImplementation(async (_id: number, sub?: number | null) => ok({ items: sub ? [] : many }))
    const wrapper = await mountAt('/storage/shared?share=1')
    expect(tiles(wrapper)[0]).toBe('k00000')
    expect(tiles(wrapper).length).toBeLessThan(100)
    // happy-dom lays nothing out: one tile a row, each row 118 px high.
    const grid = wrapper.find('[data-test=content] [data-test=virtual-list]')
    grid.element.scrollTop = 40_000 * 118
    await grid.trigger('scroll')
    expect(tiles(wrapper)).toContain('k40000')
    expect(tiles(wrapper).length).toBeLessThan(100)
    await tile(wrapper, 'k40000').trigger('click')
    await flushPromises()
    expect(api.shareContents).toHaveBeenLastCalledWith(1, 41_000)
    expect(wrapper.findAll('[data-test=crumb]').map((crumb) => crumb.text())).toEqual(['Proje', 'k40000'])
  })

  it('draws only the rows on screen of a share of 20,000 folders; a far folder opens itself', async () => {
    const many = Array.from({ length: 20_000 }, (_, i) => ({ id: 1000 + i, name: `k${String(i).padStart(5, '0')}`, parentId: null }))
    api.shareFolders.mockResolvedValue(ok({ folders: many }))
    const wrapper = await mountAt('/storage/shared')
    const drawn = () => wrapper.findAll('[data-test=shared-tree-node]').map((row) => row.attributes('data-name'))
    await wrapper.find('[data-test=tree-owner][data-name=ayse] [data-test=owner-toggle]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test=shared-tree-node][data-name=Proje] [data-test=tree-toggle]').trigger('click')
    expect(drawn().slice(0, 3)).toEqual(['Proje', 'k00000', 'k00001'])
    expect(drawn().length).toBeLessThan(100)
    // Rows of 28 px: the owner, the share, then its folders.
    const rows = wrapper.find('[data-test=shared-tree-rows]')
    rows.element.scrollTop = 15_002 * 28
    await rows.trigger('scroll')
    expect(drawn()).toContain('k15000')
    expect(drawn().length).toBeLessThan(100)
    await wrapper.find('[data-test=shared-tree-node][data-name=k15000]').trigger('click')
    await flushPromises()
    expect(api.shareContents).toHaveBeenLastCalledWith(1, 16_000)
    expect(wrapper.findAll('[data-test=crumb]').map((crumb) => crumb.text())).toEqual(['Proje', 'k15000'])
    expect(wrapper.find('[data-test=shared-tree-node][data-name=k15000]').classes()).toContain('tree-row--active')
  })

  it('a share taken back says what the service said instead of an empty folder', async () => {
    api.shareContents.mockResolvedValue({ ok: false, status: 404, error: 'Paylaşım bulunamadı' })
    const wrapper = await mountAt('/storage/shared?share=1')
    expect(wrapper.get('[data-test=share-failure]').text()).toBe('Bu klasör açılamadı: Paylaşım bulunamadı')
    expect(wrapper.text()).not.toContain('Bu klasör boş.')
  })

  it('asks to sign in when signed out', async () => {
    useAuthStore().token = null
    const wrapper = await mountAt('/storage/shared')
    expect(wrapper.text()).toContain('Paylaşılanları görmek için giriş yap.')
    expect(api.sharedWithMe).not.toHaveBeenCalled()
  })
})
