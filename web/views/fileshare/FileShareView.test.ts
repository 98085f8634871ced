import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, KeepAlive, ref } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import type { FileShareRecord } from './fileShareApi'
import { flashMs } from '@/shared/ui/useFlash'

const api = vi.hoisted(() => ({ start: vi.fn(), upload: vi.fn(), progress: vi.fn(), mine: vi.fn(), deleteMine: vi.fn() }))
vi.mock('./fileShareApi', () => ({ fileShareApi: api, HISTORY_PAGE: 50 }))
const copyText = vi.hoisted(() => vi.fn())
vi.mock('@/shared/text/copyText', () => ({ copyText }))

const { useAuthStore } = await import('@/shared/stores/auth')
const { useFileShareStore, UPLOADED_EVENT } = await import('./fileshare')
const FileShareView = (await import('./FileShareView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const row = (id: string): FileShareRecord => ({
  id,
  fileId: `f-${id}`,
  fileName: `${id}.txt`,
  fileSize: 1536,
  uploadedAt: '2024-03-05T14:07:00',
  downloadCount: 4,
  downloadUrl: `https://x.example/d/${id}`,
})

// Stands in for the browser's visibility observer: tests make the sentinel visible by hand.
const observed: { element: Element; margin?: string; fire: () => void; disconnected: boolean }[] = []
class FakeObserver {
  record?: (typeof observed)[number]
  constructor(
    private callback: IntersectionObserverCallback,
    private options?: IntersectionObserverInit,
  ) {}
  observe(element: Element) {
    const entry = {
      element,
      margin: this.options?.rootMargin,
      disconnected: false,
      fire: () => this.callback([{ isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver),
    }
    this.record = entry
    observed.push(entry)
  }
  disconnect() {
    if (this.record) this.record.disconnected = true
  }
}

let router: Router

async function mountView({ signedIn = true } = {}) {
  setActivePinia(createPinia())
  if (signedIn) useAuthStore().token = 't'
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/sharing/files', component: FileShareView },
      { path: '/d/:id', component: { template: '<p>link</p>' } },
    ],
  })
  await router.push('/sharing/files')
  const wrapper = mount(FileShareView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  observed.length = 0
  vi.stubGlobal('IntersectionObserver', FakeObserver)
  for (const fn of Object.values(api)) fn.mockReset()
  copyText.mockReset().mockResolvedValue(true)
})

afterEach(() => {
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('FileShareView upload', () => {
  it('signed out: no history toggle; a drop of three files uploads only the first', async () => {
    const wrapper = await mountView({ signedIn: false })
    expect(wrapper.find('[data-test=history-toggle]').exists()).toBe(false)
    const upload = vi.spyOn(useFileShareStore(), 'uploadFile').mockResolvedValue()
    const files = [new File(['a'], 'a.txt'), new File(['b'], 'b.txt'), new File(['c'], 'c.txt')]
    await wrapper.get('[data-test=drop-zone]').trigger('drop', { dataTransfer: { files } })
    expect(upload).toHaveBeenCalledTimes(1)
    expect(upload.mock.calls[0][0].name).toBe('a.txt')
  })

  it('shows the result, copies with a 2 s flash (a failure stays until read), and opens only /d/ links inside the app', async () => {
    vi.useFakeTimers()
    const wrapper = await mountView()
    const store = useFileShareStore()
    Object.assign(store, { showResult: true, downloadLink: 'https://x.example/d/abc?x=1', deleteLink: 'https://x.example/api/files/delete/abc?token=t' })
    await flushPromises()
    expect(wrapper.find('[data-test=drop-zone]').exists()).toBe(false)
    expect((wrapper.get('[data-test=delete-link]').element as HTMLInputElement).value).toBe('https://x.example/api/files/delete/abc?token=t')

    await wrapper.get('[data-test=copy-delete]').trigger('click')
    await flushPromises()
    expect(copyText).toHaveBeenCalledWith('https://x.example/api/files/delete/abc?token=t')
    expect(wrapper.get('[data-test=flash]').text()).toBe('Kopyalandı')
    copyText.mockResolvedValue(false)
    await wrapper.get('[data-test=copy-download]').trigger('click')
    await flushPromises()
    expect([wrapper.get('[data-test=flash]').text(), wrapper.get('[data-test=flash]').attributes('role')]).toEqual(['Kopyalanamadı', 'alert'])
    // A failure outlasts a success's 2 s, until it can have been read.
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper.find('[data-test=flash]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(flashMs('err', 'Kopyalanamadı', 2000) - 2000)
    expect(wrapper.find('[data-test=flash]').exists()).toBe(false)

    await wrapper.get('[data-test=open-download]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/d/abc')

    await router.push('/sharing/files')
    store.downloadLink = 'https://x.example/share/abc'
    await flushPromises()
    await wrapper.get('[data-test=open-download]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=flash]').text()).toBe('Link tanınmadı')
    expect(router.currentRoute.value.fullPath).toBe('/sharing/files')

    router.beforeEach((to) => !to.path.startsWith('/d/'))
    store.downloadLink = 'https://x.example/d/zz'
    await wrapper.get('[data-test=open-download]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=flash]').text()).toMatch(/^Sayfaya gidilemedi \(\d+\)$/)

    await wrapper.get('[data-test=again]').trigger('click')
    expect(wrapper.find('[data-test=drop-zone]').exists()).toBe(true)
  })
})

describe('FileShareView history', () => {
  it('pages through the sentinel with the cursor, lists a shared row once, and reloads after an upload', async () => {
    api.mine.mockImplementation(async (cursor: string | null) =>
      cursor === null ? ok({ items: [row('a'), row('b')], nextBefore: 'c+1' }) : ok({ items: [row('b'), row('c')], nextBefore: null }),
    )
    const wrapper = await mountView()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()
    expect(api.mine).toHaveBeenLastCalledWith(null, 50)
    expect(wrapper.get('[data-test=history-count]').text()).toBe('2+')
    expect(wrapper.get('[data-test=history-row]').text()).toContain('1.5 KB ·')
    expect(observed).toHaveLength(1)
    expect(observed[0].margin).toBe('200px')

    observed[0].fire()
    await flushPromises()
    expect(api.mine).toHaveBeenLastCalledWith('c+1', 50)
    expect(wrapper.findAll('[data-test=history-row]').map((item) => item.attributes('data-id'))).toEqual(['a', 'b', 'c'])
    expect(wrapper.get('[data-test=history-count]').text()).toBe('3')
    expect(wrapper.find('[data-test=sentinel]').exists()).toBe(false)
    expect(observed[0].disconnected).toBe(true)

    // The end was reached: only an upload (or a new showing) reads the list again, from the start.
    observed[0].fire()
    await flushPromises()
    expect(api.mine).toHaveBeenCalledTimes(2)
    window.dispatchEvent(new Event(UPLOADED_EVENT))
    await flushPromises()
    expect(api.mine).toHaveBeenCalledTimes(3)
    expect(api.mine).toHaveBeenLastCalledWith(null, 50)
    expect(wrapper.findAll('[data-test=history-row]')).toHaveLength(2)

    wrapper.unmount()
    window.dispatchEvent(new Event(UPLOADED_EVENT))
    expect(api.mine).toHaveBeenCalledTimes(3)
  })

  it('reads the open history again from the start when the view is shown again from the cache', async () => {
    api.mine.mockResolvedValue(ok({ items: [row('a')], nextBefore: null }))
    await mountView()
    const shown = ref(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [shown.value ? h(FileShareView) : h('p', 'başka')]),
    })
    const wrapper = mount(Host, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(api.mine).not.toHaveBeenCalled()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()
    expect(api.mine).toHaveBeenCalledTimes(1)

    shown.value = false
    await flushPromises()
    shown.value = true
    await flushPromises()
    expect(api.mine).toHaveBeenCalledTimes(2)
    expect(api.mine).toHaveBeenLastCalledWith(null, 50)
  })

  it('keeps the shown rows when a page fails, and says so', async () => {
    api.mine.mockResolvedValueOnce(ok({ items: [row('a')], nextBefore: 'n' })).mockResolvedValueOnce({ ok: false, status: 500, error: '' })
    const wrapper = await mountView()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=more]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=history-error]').text()).toBe('Geçmiş yüklenemedi')
    expect(wrapper.findAll('[data-test=history-row]')).toHaveLength(1)
  })

  it('keeps the rows when a read again from the start fails, says so, and "Tekrar dene" reads from the start', async () => {
    api.mine.mockResolvedValue(ok({ items: [row('a'), row('b')], nextBefore: null }))
    const shown = ref(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [shown.value ? h(FileShareView) : h('p', 'başka')]),
    })
    const wrapper = mount(Host, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()

    api.mine.mockResolvedValueOnce({ ok: false, status: 503, error: 'Bakımda' })
    shown.value = false
    await flushPromises()
    shown.value = true
    await flushPromises()
    expect(wrapper.get('[data-test=history-error]').text()).toBe('Bakımda')
    expect(wrapper.findAll('[data-test=history-row]')).toHaveLength(2)

    api.mine.mockResolvedValueOnce(ok({ items: [row('c'), row('a'), row('b')], nextBefore: null }))
    await wrapper.get('[data-test=history-retry]').trigger('click')
    await flushPromises()
    expect(api.mine).toHaveBeenLastCalledWith(null, 50)
    expect(wrapper.findAll('[data-test=history-row]')).toHaveLength(3)
    expect(wrapper.find('[data-test=history-error]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('shows the empty text for a user without uploads', async () => {
    api.mine.mockResolvedValue(ok({ items: [], nextBefore: null }))
    const wrapper = await mountView()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=history-empty]').text()).toContain('Henüz giriş yapmış hâlde yüklediğin dosya yok.')
    expect(wrapper.get('[data-test=history-toggle]').attributes('aria-pressed')).toBe('true')
  })

  it.each([
    [ok(), 'Silindi', ['b']],
    [{ ok: false, status: 500, error: '' }, 'Silinemedi', ['a', 'b']],
  ])('deletes a row after confirmation (%#)', async (answer, text, left) => {
    api.mine.mockResolvedValue(ok({ items: [row('a'), row('b')], nextBefore: null }))
    api.deleteMine.mockResolvedValue(answer)
    const wrapper = await mountView()
    await wrapper.get('[data-test=history-toggle]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=row-delete]').trigger('click')
    expect(wrapper.text()).toContain('“a.txt” silinsin mi? İndirme linki çalışmaz olur.')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(api.deleteMine).toHaveBeenCalledWith('f-a')
    expect(wrapper.get('[data-test=flash]').text()).toBe(text)
    expect(wrapper.findAll('[data-test=history-row]').map((item) => item.attributes('data-id'))).toEqual(left)
  })
})
