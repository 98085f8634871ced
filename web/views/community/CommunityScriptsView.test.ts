import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import JSZip from 'jszip'
import type { CommunityScript } from './communityRules'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), uploadPut: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const downloadFile = vi.hoisted(() => vi.fn())
vi.mock('@/shared/downloads/downloads', () => ({ useDownloadsStore: () => ({ downloadFile }) }))

const { useAuthStore } = await import('@/shared/stores/auth')
const CommunityScriptsView = (await import('./CommunityScriptsView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (status: number, error = '') => ({ ok: false, status, error })
const blob = (parts: BlobPart[]) => ({ ok: true, status: 200, blob: new Blob(parts), contentType: 'application/octet-stream' })

function script(fields: Partial<CommunityScript>): CommunityScript {
  return {
    id: 1, title: 'Yedekleyici', description: 'yedek alır', category: 'script', fileName: 'yedek.sh', fileSize: 120,
    downloadCount: 3, commentCount: 0, authorName: 'ayse', createdAt: '2026-01-02T10:00:00Z', userId: 1, ...fields,
  }
}

function serving(list: CommunityScript[]) {
  api.get.mockImplementation(async (path: string) => {
    if (path === '/community/categories') return ok([{ value: 'script', label: 'Script' }, { value: 'other', label: 'Diğer' }])
    if (path.startsWith('/community?')) return ok({ scripts: list, total: list.length, totalPages: 1 })
    if (/^\/community\/\d+$/.test(path)) return ok({ comments: [] })
    return fail(404, 'yok')
  })
}

const listCalls = () => api.get.mock.calls.map(([path]) => path as string).filter((path) => path.startsWith('/community?'))

async function mountView() {
  const wrapper = mount(CommunityScriptsView, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  downloadFile.mockReset()
  const auth = useAuthStore()
  auth.token = 't1'
  auth.user = { id: 1, username: 'ayse', isAdmin: false, badge: '' } as never
})

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('CommunityScriptsView', () => {
  it('loads once, at page 1 with the search text, after typing five times within 350 ms', async () => {
    serving([script({})])
    const wrapper = await mountView()
    expect(listCalls()).toEqual(['/community?page=1&pageSize=20'])
    vi.useFakeTimers()
    for (const text of ['y', 'ya', 'yad', 'yade', 'yedek']) {
      await wrapper.find('[data-test="search"]').setValue(text)
      vi.advanceTimersByTime(60)
    }
    vi.advanceTimersByTime(349 - 60)
    expect(listCalls()).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(listCalls()).toEqual(['/community?page=1&pageSize=20', '/community?page=1&pageSize=20&search=yedek'])
    wrapper.unmount()
  })

  it('names a card\'s category as the service lists it, the key only for one it does not list', async () => {
    serving([script({ id: 1, category: 'other' }), script({ id: 2, category: 'misc' })])
    const wrapper = await mountView()
    expect(wrapper.findAll('[data-test="script-card"]').map((card) => card.get('.community__meta').text())).toEqual(['Diğer', 'misc'])
    wrapper.unmount()
  })

  it('previews a ZIP as its entry list, folders first', async () => {
    const zip = new JSZip()
    zip.file('b.txt', 'b')
    zip.folder('a')
    zip.file('a/c.txt', 'c')
    serving([script({ fileName: 'paket.zip' })])
    api.getBlob.mockResolvedValue(blob([await zip.generateAsync({ type: 'arraybuffer' })]))
    const wrapper = await mountView()
    expect(wrapper.find('[data-test="copy"]').exists()).toBe(false)
    await wrapper.find('[data-test="preview"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.findAll('[data-test="zip-entry"]')).toHaveLength(3))
    expect(api.getBlob).toHaveBeenCalledWith('/community/1/download')
    expect(wrapper.findAll('[data-test="zip-entry"]').map((row) => row.attributes('data-name'))).toEqual(['a/', 'a/c.txt', 'b.txt'])
    wrapper.unmount()
  })

  it('draws only the rows on screen of a ZIP of 20,000 entries, each with its size', async () => {
    const zip = new JSZip()
    for (let i = 0; i < 20_000; i++) zip.file(`d/f${String(i).padStart(5, '0')}.txt`, 'abc')
    serving([script({ fileName: 'büyük.zip' })])
    api.getBlob.mockResolvedValue(blob([await zip.generateAsync({ type: 'arraybuffer' })]))
    const wrapper = await mountView()
    await wrapper.find('[data-test="preview"]').trigger('click')
    const drawn = () => wrapper.findAll('[data-test="zip-entry"]')
    await vi.waitFor(() => expect(drawn().length).toBeGreaterThan(0))
    expect(drawn().length).toBeLessThan(100)
    expect(drawn()[0].attributes('data-name')).toBe('d/')
    const list = wrapper.get('[data-test="zip-entries"]')
    list.element.scrollTop = 15_000 * 24
    await list.trigger('scroll')
    expect(drawn().length).toBeLessThan(100)
    const row = drawn().find((entry) => entry.attributes('data-name') === 'd/f14999.txt')
    expect(row?.text()).toBe('d/f14999.txt3 B')
    wrapper.unmount()
  })

  it('shows a previewed file and a comment as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__hacked=1">'
    serving([script({ fileName: 'sayfa.html' })])
    api.getBlob.mockResolvedValue(blob([markup]))
    const wrapper = await mountView()
    await wrapper.find('[data-test="preview"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-test="preview-text"]').exists()).toBe(true))
    expect(wrapper.find('[data-test="preview-text"]').text()).toBe(markup)
    expect(wrapper.find('[data-test="preview-dialog"] img').exists()).toBe(false)
    await wrapper.find('[data-test="preview-close"]').trigger('click')

    api.post.mockResolvedValue(ok({ id: 9, authorName: 'ayse', comment: markup, likeCount: 0, createdAt: '2026-01-02T10:00:00Z' }))
    await wrapper.find('[data-test="script-card"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="comment-text"]').setValue(`  ${markup} `)
    await wrapper.find('[data-test="send-comment"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/community/1/comments', { comment: markup })
    expect(wrapper.find('[data-test="comment"]').text()).toContain(markup)
    expect(wrapper.find('[data-test="script-detail"] img').exists()).toBe(false)
    expect(wrapper.find('[data-test="script-detail"] h4').text()).toBe('Yorumlar (1)')
    wrapper.unmount()
  })

  it('downloads through the downloads manager and counts the download; a failure flashes its error', async () => {
    serving([script({})])
    downloadFile.mockResolvedValueOnce({ ok: true }).mockResolvedValueOnce({ ok: false, error: 'Diske yazılamadı' })
    const wrapper = await mountView()
    await wrapper.find('[data-test="download"]').trigger('click')
    await flushPromises()
    expect(downloadFile).toHaveBeenCalledWith('/community/1/download', 'yedek.sh')
    const shown = () => { const flash = wrapper.get('[data-test="flash"]'); return [flash.text(), flash.attributes('role')] }
    expect(shown()).toEqual(['İndirilenler klasörüne kaydedildi', 'status'])
    expect(wrapper.find('[data-test="script-card"]').text()).toContain('4')
    await wrapper.find('[data-test="download"]').trigger('click')
    await flushPromises()
    expect(shown()).toEqual(['Diske yazılamadı', 'alert'])
    wrapper.unmount()
  })

  it('refuses a file over 50 MiB and sends the trimmed form fields', async () => {
    serving([])
    api.upload.mockResolvedValue(ok({ id: 2 }))
    const wrapper = await mountView()
    await wrapper.find('[data-test="upload-script"]').trigger('click')
    await wrapper.find('[data-test="form-title"]').setValue('  Araç ')
    const input = wrapper.find('[data-test="form-file"]')
    const big = new File(['x'], 'büyük.bin')
    Object.defineProperty(big, 'size', { value: 50 * 1024 * 1024 + 1 })
    Object.defineProperty(input.element, 'files', { value: [big], configurable: true })
    await input.trigger('change')
    await wrapper.find('[data-test="form-save"]').trigger('click')
    expect(wrapper.find('[data-test="flash"]').text()).toBe("Dosya 50MB'dan büyük olamaz")
    expect(api.upload).not.toHaveBeenCalled()

    Object.defineProperty(input.element, 'files', { value: [new File(['echo'], 'arac.sh')], configurable: true })
    await input.trigger('change')
    await wrapper.find('[data-test="form-save"]').trigger('click')
    await flushPromises()
    const [path, form] = api.upload.mock.calls[0] as [string, FormData]
    expect(path).toBe('/community')
    expect([...form.keys()]).toEqual(['title', 'description', 'category', 'file'])
    expect(form.get('title')).toBe('Araç')
    expect(form.get('category')).toBe('other')
    expect((form.get('file') as File).name).toBe('arac.sh')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Yüklendi')
    wrapper.unmount()
  })
})
