import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const api = vi.hoisted(() => ({ list: vi.fn(), extract: vi.fn(), create: vi.fn() }))
vi.mock('./archiveApi', () => ({ archiveApi: api }))
const dialogs = vi.hoisted(() => ({ open: vi.fn(), save: vi.fn() }))
vi.mock('@/platform/dialog', () => dialogs)
vi.mock('@/platform/opener', () => ({ openPath: vi.fn() }))

const ArchiveView = (await import('./ArchiveView.vue')).default

const notice = (wrapper: ReturnType<typeof mount>) => {
  const shown = wrapper.find('[data-test="flash"]')
  return shown.exists() ? { text: shown.text(), bad: shown.classes().includes('flash--err') } : null
}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  api.list.mockResolvedValue([{ name: 'a.txt', size: 3, isDir: false }])
})

afterEach(() => {
  vi.useRealTimers()
  vi.resetAllMocks()
})

describe('ArchiveView messages', () => {
  it('keep the destination until closed or until the next action, and show failures as failures', async () => {
    const wrapper = mount(ArchiveView)
    dialogs.open.mockResolvedValueOnce('/ev/yedek.zip').mockResolvedValueOnce('/ev/çıktı')
    api.extract.mockResolvedValue(2)
    await wrapper.get('[data-test="pick-archive"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    vi.advanceTimersByTime(60_000)
    await flushPromises()
    expect(notice(wrapper)).toEqual({ text: '2 öğe çıkarıldı: /ev/çıktı', bad: false })

    await wrapper.get('[data-test="flash-close"]').trigger('click')
    expect(notice(wrapper)).toBeNull()

    dialogs.open.mockResolvedValueOnce('/ev/hedef')
    api.extract.mockRejectedValue('Diske yazılamadı: izin yok')
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    expect(notice(wrapper)).toEqual({ text: 'Diske yazılamadı: izin yok', bad: true })

    // The next action clears it, even one the user then cancels.
    dialogs.open.mockResolvedValueOnce(null)
    await wrapper.get('[data-test="pick-archive"]').trigger('click')
    await flushPromises()
    expect(notice(wrapper)).toBeNull()
    wrapper.unmount()
  })

  it('names the archive it wrote', async () => {
    const wrapper = mount(ArchiveView)
    await wrapper.get('[data-test="tab-create"]').trigger('click')
    dialogs.open.mockResolvedValueOnce(['/ev/a.txt'])
    await wrapper.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    dialogs.save.mockResolvedValueOnce('/ev/arsiv.zip')
    api.create.mockResolvedValue(null)
    await wrapper.get('[data-test="create"]').trigger('click')
    await flushPromises()
    expect(api.create).toHaveBeenCalledWith('zip', '/ev/arsiv.zip', ['/ev/a.txt'])
    expect(notice(wrapper)).toEqual({ text: 'Arşiv oluşturuldu: /ev/arsiv.zip', bad: false })
    wrapper.unmount()
  })
})

describe('ArchiveView long lists', () => {
  const scrollTo = async (wrapper: ReturnType<typeof mount>, top: number) => {
    const list = wrapper.get('[data-test="virtual-list"]')
    list.element.scrollTop = top
    await list.trigger('scroll')
  }

  it('draw only the entries on screen of an archive of 100,000 entries, each as listed', async () => {
    const listed = Array.from({ length: 100_000 }, (_, i) =>
      i % 2 ? { name: `d${i}/`, size: 0, isDir: true } : { name: `f${i}.txt`, size: 1536, isDir: false },
    )
    api.list.mockResolvedValue(listed)
    dialogs.open.mockResolvedValueOnce('/ev/büyük.zip')
    const wrapper = mount(ArchiveView)
    await wrapper.get('[data-test="pick-archive"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="archive-name"]').text()).toBe('büyük.zip · 100000 öğe')
    const drawn = () => wrapper.findAll('[data-test="entry"]')
    expect(drawn().length).toBeLessThan(100)
    expect(drawn()[0].text()).toBe('f0.txt1.5 KB')

    // Rows of 24 px: the 80,000th and 80,001st entries are on screen.
    await scrollTo(wrapper, 80_000 * 24)
    expect(drawn().length).toBeLessThan(100)
    const texts = drawn().map((row) => row.text())
    expect(texts).toContain('f80000.txt1.5 KB')
    expect(texts).toContain('d80001/')
    expect(texts).not.toContain('f0.txt1.5 KB')
    wrapper.unmount()
  })

  it('draw only the rows on screen of thousands of picked files; a far row removes its own file', async () => {
    const picked = Array.from({ length: 5000 }, (_, i) => `/ev/d/f${i}.txt`)
    const wrapper = mount(ArchiveView)
    await wrapper.get('[data-test="tab-create"]').trigger('click')
    dialogs.open.mockResolvedValueOnce(picked)
    await wrapper.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    const drawn = () => wrapper.findAll('[data-test="item"]').map((row) => row.attributes('data-path'))
    expect(drawn().length).toBeLessThan(100)

    await scrollTo(wrapper, 4000 * 24)
    expect(drawn()).toContain('/ev/d/f4000.txt')
    const remove = wrapper.get('[data-path="/ev/d/f4000.txt"] [data-test="remove-item"]')
    expect(remove.attributes('aria-label')).toBe('f4000.txt kaldır')
    await remove.trigger('click')
    expect(drawn()).not.toContain('/ev/d/f4000.txt')

    dialogs.save.mockResolvedValueOnce('/ev/arsiv.zip')
    api.create.mockResolvedValue(null)
    await wrapper.get('[data-test="create"]').trigger('click')
    await flushPromises()
    const sent: string[] = api.create.mock.calls[0][2]
    expect(sent).toHaveLength(4999)
    expect(sent).not.toContain('/ev/d/f4000.txt')
    expect(sent).toContain('/ev/d/f4001.txt')
    wrapper.unmount()
  })
})

