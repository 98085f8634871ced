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
