import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import type { AppVersion, CommunityApp } from './communityRules'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), uploadPut: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const downloadFile = vi.hoisted(() => vi.fn())
vi.mock('@/shared/downloads/downloads', () => ({ useDownloadsStore: () => ({ downloadFile }) }))
const openLink = vi.hoisted(() => vi.fn())
vi.mock('@/shared/deepLinks', () => ({ openLink }))

const { useAuthStore } = await import('@/shared/stores/auth')
const CommunityAppsView = (await import('./CommunityAppsView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (status: number, error = '') => ({ ok: false, status, error })

const APP: CommunityApp = {
  id: 4, name: 'Yedekçi', shortDescription: 'yedek alır', description: 'Açıklama', categoryId: 2, categoryName: 'Araçlar',
  authorName: 'ayse', downloadCount: 7, latestVersion: '1.2.0', iconFileId: null, coverFileId: null,
  repoUrl: 'https://github.com/ayse/yedekci', websiteUrl: '', media: [],
}
const VERSIONS: AppVersion[] = [{
  id: 11, version: '1.2.0', changelog: '- hızlı', createdAt: '2026-01-02T10:00:00Z',
  files: [
    { id: 21, fileName: 'yedekci-setup.exe', fileSize: 2048, fileType: 'installer', platform: 'windows' },
    { id: 22, fileName: 'yedekci.zip', fileSize: 1536, fileType: 'archive', platform: '' },
  ],
}]

function serving(app: CommunityApp = APP, comments: unknown = []) {
  api.get.mockImplementation(async (path: string) => {
    if (path === '/community-apps/categories') return ok([{ id: 2, name: 'Araçlar' }])
    if (path.startsWith('/community-apps?')) return ok({ apps: [app], totalPages: 1 })
    if (path === `/community-apps/${app.id}`) return ok(app)
    if (path === `/community-apps/${app.id}/versions`) return ok(VERSIONS)
    if (path === `/community-apps/${app.id}/comments?page=1`) return ok(comments)
    return fail(404, 'yok')
  })
}

const listCalls = () => api.get.mock.calls.map(([path]) => path as string).filter((path) => path.startsWith('/community-apps?'))

async function mountView() {
  const wrapper = mount(CommunityAppsView, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function openDetail(wrapper: Awaited<ReturnType<typeof mountView>>) {
  await wrapper.find('[data-test="app-card"]').trigger('click')
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of [...Object.values(api), downloadFile, openLink]) fn.mockReset()
  useAuthStore().token = 't1'
})

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('CommunityAppsView', () => {
  it('changing the sort and the category within 300 ms loads once, at page 1', async () => {
    serving()
    const wrapper = await mountView()
    expect(listCalls()).toEqual(['/community-apps?sort=newest&page=1&pageSize=20'])
    vi.useFakeTimers()
    await wrapper.find('[data-test="sort"]').setValue('downloads')
    vi.advanceTimersByTime(200)
    await wrapper.find('[data-test="category-2"]').trigger('click')
    vi.advanceTimersByTime(299)
    expect(listCalls()).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(listCalls()).toEqual([
      '/community-apps?sort=newest&page=1&pageSize=20',
      '/community-apps?categoryId=2&sort=downloads&page=1&pageSize=20',
    ])
    wrapper.unmount()
  })

  it('averages the ratings of the comments and sends a comment without a star as no rating', async () => {
    serving(APP, { comments: [
      { id: 1, username: 'a', rating: 5, comment: 'iyi', likeCount: 0 },
      { id: 2, username: 'b', rating: 4, comment: 'fena değil', likeCount: 0 },
      { id: 3, username: 'c', comment: 'puansız', likeCount: 0 },
    ] })
    api.post.mockImplementation(async (_path: string, body: { comment: string; rating?: number }) =>
      ok({ id: 9, username: 'ayse', likeCount: 0, ...body }))
    const wrapper = await mountView()
    await openDetail(wrapper)
    expect(wrapper.find('[data-test="average"]').text()).toBe('4.5')

    await wrapper.find('[data-test="detail-comments"]').trigger('click')
    await wrapper.find('[data-test="comment-text"]').setValue('  yorum  ')
    await wrapper.find('[data-test="send-comment"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="star-2"]').trigger('click')
    await wrapper.find('[data-test="comment-text"]').setValue('iki yıldız')
    await wrapper.find('[data-test="send-comment"]').trigger('click')
    await flushPromises()
    expect(api.post.mock.calls).toEqual([
      ['/community-apps/4/comments', { comment: 'yorum' }],
      ['/community-apps/4/comments', { comment: 'iki yıldız', rating: 2 }],
    ])
    expect(wrapper.find('[data-test="average"]').text()).toBe('3.7')
    expect(wrapper.findAll('[data-test="star-1"] .pi-star-fill')).toHaveLength(0)
    wrapper.unmount()
  })

  it.each([
    ['https://github.com/ayse/yedekci', true],
    ['javascript:window.__hacked=1', false],
    ['JaVaScRiPt:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('links the repository %s: %s', async (repoUrl, linked) => {
    serving({ ...APP, repoUrl })
    const wrapper = await mountView()
    await openDetail(wrapper)
    const repo = wrapper.find('[data-test="repo"]')
    expect(repo.exists()).toBe(linked)
    if (linked) {
      expect(repo.attributes('href')).toBe(repoUrl)
      await repo.trigger('click')
      expect(openLink).toHaveBeenCalledWith(repoUrl)
    }
    wrapper.unmount()
  })

  it('downloads a version file through the downloads manager under its own name', async () => {
    serving()
    downloadFile.mockResolvedValueOnce({ ok: true }).mockResolvedValueOnce({ ok: false, error: '' })
    const wrapper = await mountView()
    await openDetail(wrapper)
    await wrapper.find('[data-test="detail-downloads"]').trigger('click')
    const buttons = wrapper.findAll('[data-test="app-file"]')
    expect(buttons.map((button) => button.text())).toEqual(['windows yedekci-setup.exe · 2.0 KB', 'archive yedekci.zip · 1.5 KB'])
    await buttons[1].trigger('click')
    await flushPromises()
    expect(downloadFile).toHaveBeenCalledWith('/community-apps/files/22/download', 'yedekci.zip')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('İndirilenler klasörüne kaydedildi')
    await buttons[0].trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="flash"]').text()).toBe('İndirilemedi')
    wrapper.unmount()
  })

  it('a new app opens its manage dialog; a version file goes up with its type and platform', async () => {
    serving()
    api.post.mockImplementation(async (path: string) => (path === '/community-apps' ? ok({ ...APP, id: 4 }) : ok({ id: 12 })))
    api.upload.mockResolvedValue(ok({}))
    const wrapper = await mountView()
    await wrapper.find('[data-test="new-app"]').trigger('click')
    await wrapper.find('[data-test="form-save"]').trigger('click')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('İsim gerekli')
    await wrapper.find('[data-test="form-name"]').setValue('  Yedekçi ')
    await wrapper.find('[data-test="form-save"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/community-apps', {
      name: 'Yedekçi', shortDescription: '', description: '', categoryId: null, repoUrl: '', websiteUrl: '',
    })
    expect(wrapper.find('[data-test="app-manage"]').exists()).toBe(true)
    expect(wrapper.findAll('[data-test="manage-version"]')).toHaveLength(1)

    const picker = wrapper.find('[data-test="picker"]')
    for (const [button, file] of [['upload-Linux', 'a.AppImage'], ['upload-Diğer', 'b.zip']]) {
      await wrapper.find(`[data-test="${button}"]`).trigger('click')
      Object.defineProperty(picker.element, 'files', { value: [new File(['x'], file)], configurable: true })
      await picker.trigger('change')
      await flushPromises()
    }
    const forms = (api.upload.mock.calls as [string, FormData][]).map(([path, form]) => [path, [...form.entries()].map(([key, value]) => [key, typeof value === 'string' ? value : value.name])])
    expect(forms).toEqual([
      ['/community-apps/versions/11/files', [['file', 'a.AppImage'], ['fileType', 'installer'], ['platform', 'linux']]],
      ['/community-apps/versions/11/files', [['file', 'b.zip'], ['fileType', 'archive']]],
    ])
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Dosya yüklendi')
    wrapper.unmount()
  })

  it('a late "Düzenle" answer does not turn a new app being typed into an edit of the old one', async () => {
    serving()
    let answer: (value: unknown) => void = () => {}
    const served = api.get.getMockImplementation()!
    api.get.mockImplementation((path: string) => {
      if (path === '/community-apps/my-apps') return Promise.resolve(ok([APP]))
      if (path === `/community-apps/${APP.id}`) return new Promise((resolve) => (answer = resolve))
      return served(path)
    })
    const wrapper = await mountView()
    await wrapper.find('[data-test="tab-mine"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="edit-app"]').trigger('click')
    await wrapper.find('[data-test="new-app"]').trigger('click')
    await wrapper.find('[data-test="form-name"]').setValue('Yeni')
    answer(ok(APP))
    await flushPromises()
    expect(wrapper.find('[data-test="app-form"] .dialog-box__title').text()).toBe('Yeni Uygulama')
    expect((wrapper.find('[data-test="form-name"]').element as HTMLInputElement).value).toBe('Yeni')
    wrapper.unmount()
  })

  it('"Kaydet" of an edited app is done when its write is, while the list still reloads', async () => {
    serving()
    const served = api.get.getMockImplementation()!
    let listed = 0
    api.get.mockImplementation((path: string) =>
      path === '/community-apps/my-apps' ? (listed++ ? new Promise(() => {}) : Promise.resolve(ok([APP]))) : served(path),
    )
    api.put.mockResolvedValue(ok(APP))
    const wrapper = await mountView()
    await wrapper.find('[data-test="tab-mine"]').trigger('click')
    await flushPromises()
    for (const name of ['bir', 'iki']) {
      await wrapper.find('[data-test="edit-app"]').trigger('click')
      await flushPromises()
      await wrapper.find('[data-test="form-name"]').setValue(name)
      await wrapper.find('[data-test="form-save"]').trigger('click')
      await flushPromises()
    }
    expect(api.put.mock.calls.map(([, body]) => body.name)).toEqual(['bir', 'iki'])
    wrapper.unmount()
  })

  it('a double click on a comment\'s like likes it once', async () => {
    serving(APP, { comments: [{ id: 1, username: 'a', comment: 'iyi', likeCount: 0, isLiked: false }] })
    let answer: (value: unknown) => void = () => {}
    api.post.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = await mountView()
    await openDetail(wrapper)
    await wrapper.find('[data-test="detail-comments"]').trigger('click')
    const like = wrapper.find('[data-test="like"]')
    await like.trigger('click')
    await like.trigger('click')
    answer(ok({ liked: true, likeCount: 1 }))
    await flushPromises()
    expect(api.post).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-test="like"]').classes()).toContain('icon-btn--active')
    wrapper.unmount()
  })
})
