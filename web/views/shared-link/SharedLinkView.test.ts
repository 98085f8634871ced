import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
vi.mock('@/services/config', () => ({ API_BASE: 'https://svc.example/api' }))
const copyText = vi.hoisted(() => vi.fn())
vi.mock('@/shared/text/copyText', () => ({ copyText }))

const { sharedLinkApi } = await import('./sharedLinkApi')
const { useDownloadsStore } = await import('@/shared/downloads/downloads')
const SharedLinkView = (await import('./SharedLinkView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })

async function mountAt(path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/share/:code', name: 'public-share', component: SharedLinkView },
      { path: '/d/:id', name: 'public-file', component: SharedLinkView },
      { path: '/home', component: { render: () => null } },
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(SharedLinkView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

beforeEach(() => {
  setActivePinia(createPinia())
  api.get.mockReset()
  api.post.mockReset()
  copyText.mockReset()
})

describe('sharedLinkApi', () => {
  it('encodes a crafted code everywhere it enters a URL', () => {
    const code = '../../api/x?y=1#z'
    const encoded = encodeURIComponent(code)
    expect(sharedLinkApi.shareDownloadUrl(code, 't k')).toBe(`https://svc.example/share/${encoded}/download?token=t%20k`)
    expect(sharedLinkApi.shareLink(code)).toBe(`https://svc.example/share/${encoded}`)
    expect(sharedLinkApi.fileDownloadUrl(code)).toBe(`https://svc.example/api/files/download/${encoded}`)
    void sharedLinkApi.shareInfo(code)
    expect(api.get).toHaveBeenCalledWith(`/share/${encoded}/info`)
  })
})

describe('SharedLinkView', () => {
  it('a password share offers the download only after the check, with its token', async () => {
    api.get.mockResolvedValue(ok({ fileName: 'a.zip', fileSize: 1536, contentType: 'application/zip', hasPassword: true, downloadCount: null }))
    api.post.mockResolvedValueOnce({ ok: false, status: 401, error: 'Şifre yanlış' }).mockResolvedValueOnce(ok({ token: 'tk' }))
    const save = vi.spyOn(useDownloadsStore(), 'saveFromUrl').mockResolvedValue({ ok: true })
    const { wrapper } = await mountAt('/share/c0de')
    expect(wrapper.find('[data-test=meta]').text()).toBe('1.5 KB · application/zip')
    expect(wrapper.find('[data-test=download]').exists()).toBe(false)

    await wrapper.find('[data-test=password]').setValue('x')
    await wrapper.find('[data-test=verify]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=error]').text()).toBe('Şifre yanlış')
    await wrapper.find('[data-test=verify]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test=download]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledWith('https://svc.example/share/c0de/download?token=tk', 'a.zip')
    expect(wrapper.find('[data-test=result]').text()).toBe('İndirildi')
  })

  it('puts the focus in the password field on arrival and counts the own download', async () => {
    api.get
      .mockResolvedValueOnce(ok({ fileName: 'a.zip', fileSize: 10, contentType: 'application/zip', hasPassword: true, downloadCount: 0 }))
      .mockResolvedValueOnce(ok({ fileName: 'a.zip', fileSize: 10, contentType: 'application/zip', hasPassword: true, downloadCount: 1 }))
    api.post.mockResolvedValue(ok({ token: 'tk' }))
    vi.spyOn(useDownloadsStore(), 'saveFromUrl').mockResolvedValue({ ok: true })
    const { wrapper } = await mountAt('/share/c0de')
    expect(document.activeElement).toBe(wrapper.find('[data-test=password]').element)
    expect(wrapper.find('[data-test=meta]').text()).toBe('10 B · application/zip · 0 indirme')
    await wrapper.find('[data-test=password]').setValue('x')
    await wrapper.find('[data-test=verify]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test=download]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=meta]').text()).toBe('10 B · application/zip · 1 indirme')
    // The token stays: the download button is still there.
    expect(wrapper.find('[data-test=download]').exists()).toBe(true)
    wrapper.unmount()
  })

  it.each([
    [404, 'Dosya bulunamadı ya da paylaşım süresi dolmuş.'],
    [0, 'Sunucuya ulaşılamadı.'],
    [500, 'boom'],
  ])('an info answer %d reads %j', async (status, text) => {
    api.get.mockResolvedValue({ ok: false, status, error: status === 500 ? 'boom' : '' })
    const { wrapper } = await mountAt('/share/x')
    expect(wrapper.find('[data-test=error]').text()).toBe(text)
  })

  it('a file-drop link never asks for a password; Back without history goes home', async () => {
    api.get.mockResolvedValue(ok({ fileName: 'b.txt', fileSize: 0, hasPassword: true, downloadCount: 3 }))
    const { wrapper, router } = await mountAt('/d/42')
    expect(api.get).toHaveBeenCalledWith('/files/42/info')
    expect(wrapper.find('[data-test=password-block]').exists()).toBe(false)
    expect(wrapper.find('[data-test=meta]').text()).toBe('0 B · dosya · 3 indirme')
    await wrapper.find('[data-test=back]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
  })
})
