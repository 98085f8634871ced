import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const api = vi.hoisted(() => ({ deleted: vi.fn(), deletedVersions: vi.fn(), restoreDeleted: vi.fn() }))
vi.mock('./syncApi', () => ({ syncApi: api }))
const DeletedTab = (await import('./DeletedTab.vue')).default

describe('DeletedTab', () => {
  it('draws only the rows on screen of 50,000 deleted entries; a scrolled-to row restores its own entry', async () => {
    api.deleted.mockResolvedValue(
      Array.from({ length: 50_000 }, (_, i) => ({
        id: `n${i}`,
        name: i ? `f${i}.txt` : 'klasör',
        type: i ? 'file' : 'folder',
        path: `/a/f${i}.txt`,
        deletedAt: '2026-12-01T10:00:00Z',
        deletedBy: { user: 'ayşe', device: 'pc' },
        versions: 2,
        size: 1,
      })),
    )
    api.deletedVersions.mockResolvedValue([])
    const tab = mount(DeletedTab, { attachTo: document.body })
    await flushPromises()
    const drawn = () => tab.findAll('[data-test="grid-row"]').map((row) => row.find('[role=gridcell]').text())
    expect(drawn()[0]).toBe('klasör/')
    expect(drawn().length).toBeLessThan(100)
    const grid = tab.find('[data-test="deleted-grid"]')
    grid.element.scrollTop = 40_000 * 26
    await grid.trigger('scroll')
    expect(drawn()).toContain('f40000.txt')
    expect(drawn().length).toBeLessThan(100)
    await tab.find('[aria-label="f40000.txt geri yükle"]').trigger('click')
    expect(api.deletedVersions).toHaveBeenCalledWith('n40000')
    tab.unmount()
  })
})
