import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import type { StorageFolder } from '@/services/storageApi'
import { folderTreeRows } from './folderTreeRows'

const FolderTree = (await import('./FolderTree.vue')).default

const folder = (id: number, parentId: number | null, name = `k${id}`): StorageFolder => ({ id, name, parentId })

describe('folderTreeRows', () => {
  // 1 ─ 3 ─ 5, 1 ─ 4, 2; 7 and 8 hang on each other and never on a root.
  const folders = [folder(1, null), folder(3, 1), folder(2, null), folder(4, 1), folder(5, 3), folder(7, 8), folder(8, 7)]
  const shown = (open: number[]) => folderTreeRows(folders, new Set(open)).map((row) => `${'  '.repeat(row.depth)}${row.folder.id}${row.expandable ? '+' : ''}`)

  it.each([
    [[], ['1+', '2']],
    [[1], ['1+', '  3+', '  4', '2']],
    [[1, 3], ['1+', '  3+', '    5', '  4', '2']],
    // An open folder under a closed one stays hidden.
    [[3], ['1+', '2']],
    [[1, 3, 7, 8], ['1+', '  3+', '    5', '  4', '2']],
  ])('with %j open shows %j', (open, rows) => {
    expect(shown(open)).toEqual(rows)
  })
})

describe('FolderTree', () => {
  it('draws only the rows on screen of 20,000 folders; a far row opens and navigates to its own folder', async () => {
    const folders = Array.from({ length: 20_000 }, (_, i) => folder(i + 1, null))
    folders.push(...Array.from({ length: 3000 }, (_, i) => folder(100_000 + i, 15_001, `alt${i}`)))
    const wrapper = mount(FolderTree, { props: { folders, currentId: null } })
    const drawn = () => wrapper.findAll('[data-test="tree-node"]').map((row) => row.attributes('data-name'))
    expect(drawn()[0]).toBe('k1')
    expect(drawn().length).toBeLessThan(100)

    const list = wrapper.get('[data-test="tree-rows"]')
    list.element.scrollTop = 15_000 * 28
    await list.trigger('scroll')
    expect(drawn()).toContain('k15001')
    expect(drawn().length).toBeLessThan(100)

    const row = wrapper.get('[data-test="tree-node"][data-name="k15001"]')
    const toggle = row.get('[data-test="tree-toggle"]')
    expect(toggle.attributes('aria-label')).toBe('Genişlet')
    await toggle.trigger('click')
    expect(drawn()).toEqual(expect.arrayContaining(['k15001', 'alt0', 'alt1']))
    expect(drawn().indexOf('alt0')).toBe(drawn().indexOf('k15001') + 1)
    expect(drawn().length).toBeLessThan(100)
    expect(wrapper.get('[data-test="tree-node"][data-name="k15001"] [data-test="tree-toggle"]').attributes('aria-label')).toBe('Daralt')

    await wrapper.get('[data-test="tree-node"][data-name="alt1"]').trigger('click')
    expect(wrapper.emitted('navigate')).toEqual([[100_001]])
    wrapper.unmount()
  })
})
