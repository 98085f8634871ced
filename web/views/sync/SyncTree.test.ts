import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { SyncNode } from './syncModel'
import { treeRows, type LevelKey, type TreeLevel } from './syncTreeRows'

const api = vi.hoisted(() => ({ children: vi.fn(), setNodeMirror: vi.fn(), downloadNode: vi.fn() }))
vi.mock('./syncApi', () => ({ syncApi: api }))
const SyncTree = (await import('./SyncTree.vue')).default

function node(name: string, parentId: string | null, type: 'file' | 'folder' = 'file', extra: Partial<SyncNode> = {}): SyncNode {
  const path = parentId ? `${parentId}/${name}` : name
  return {
    id: path,
    rootId: '7:Docs',
    parentId,
    deviceId: '7',
    path,
    hash: 'h',
    versionId: '1',
    name,
    type,
    size: 1,
    contentType: 'text/plain',
    mtime: '',
    version: 1,
    state: 'synced',
    ...extra,
  }
}

describe('treeRows', () => {
  const a = node('a', null, 'folder')
  const b = node('b', 'a', 'folder')
  const f = node('f.txt', null)
  const loaded = (...nodes: SyncNode[]): TreeLevel => ({ state: 'loaded', nodes })
  const shape = (levels: [LevelKey, TreeLevel][], open: string[]) =>
    treeRows(new Map(levels), (id) => open.includes(id), null, 0).map((row) =>
      row.kind === 'node' ? `${row.depth}:${row.node.name}` : `${row.depth}:${row.kind}${row.kind === 'failed' ? ` ${row.message}` : ''}`,
    )

  it.each([
    ['the top level on its way', [], [], ['0:loading']],
    ['an empty top level', [[null, loaded()]], [], ['0:empty']],
    ['a top level that failed', [[null, { state: 'failed', message: 'Yüklenemedi: x' }]], [], ['0:failed Yüklenemedi: x']],
    ['a closed folder hides what it holds', [[null, loaded(a, f)], ['a', loaded(b)]], [], ['0:a', '0:f.txt']],
    ['an open folder shows its level below it', [[null, loaded(a, f)], ['a', loaded(b)]], ['a'], ['0:a', '1:b', '0:f.txt']],
    ['an open folder on its way', [[null, loaded(a, f)]], ['a'], ['0:a', '1:loading', '0:f.txt']],
    ['an empty folder inside an open one', [[null, loaded(a)], ['a', loaded(b)], [b.id, loaded()]], ['a', b.id], ['0:a', '1:b', '2:empty']],
    ['a failed folder inside an open one', [[null, loaded(a)], ['a', loaded(b)], [b.id, { state: 'failed', message: 'Yüklenemedi' }]], ['a', b.id], ['0:a', '1:b', '2:failed Yüklenemedi']],
    ['a folder the service lists inside itself is drawn once', [[null, loaded(a)], ['a', loaded(a)]], ['a'], ['0:a', '1:a']],
  ] as [string, [LevelKey, TreeLevel][], string[], string[]][])('%s', (_name, levels, open, rows) => {
    expect(shape(levels, open)).toEqual(rows)
  })
})

describe('SyncTree', () => {
  const mountTree = () =>
    mount(SyncTree, { props: { rootId: '7:Docs', deviceId: '7', path: 'Docs', canMirror: true }, attachTo: document.body })
  const drawn = (tree: ReturnType<typeof mountTree>) => tree.findAll('[data-test=tree-row]').map((row) => row.attributes('data-name'))
  const row = (tree: ReturnType<typeof mountTree>, name: string) => tree.findAll('[data-test=tree-row]').find((r) => r.attributes('data-name') === name)!

  it('opens a folder of 50,000 files drawing only the rows on screen; a far row acts on its own node', async () => {
    const big = Array.from({ length: 50_000 }, (_, i) => node(`f${String(i).padStart(5, '0')}.txt`, 'büyük', 'file', { state: i % 2 ? 'cloud' : 'synced' }))
    api.children.mockImplementation(async (_root: string, parentId: string | null) => (parentId === null ? [node('büyük', null, 'folder')] : big))
    api.downloadNode.mockResolvedValue(undefined)
    const tree = mountTree()
    await flushPromises()
    await row(tree, 'büyük').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    expect(drawn(tree)[1]).toBe('f00000.txt')
    expect(drawn(tree).length).toBeLessThan(100)

    const scroller = tree.get('[data-test=sync-tree]')
    scroller.element.scrollTop = 50_000 * 40
    await scroller.trigger('scroll')
    expect(drawn(tree)).toContain('f49999.txt')
    expect(drawn(tree).length).toBeLessThan(100)
    await row(tree, 'f49999.txt').get('[data-test=tree-history]').trigger('click')
    expect(tree.emitted('history')![0][0]).toMatchObject({ name: 'f49999.txt', path: 'büyük/f49999.txt' })
    // Its download turns that row, and no other, "Eşit" without reading the folder again.
    await row(tree, 'f49999.txt').get('[data-test=tree-download]').trigger('click')
    await flushPromises()
    expect(api.downloadNode.mock.calls.map(([id]) => id)).toEqual(['büyük/f49999.txt'])
    expect(row(tree, 'f49999.txt').get('[data-test=tree-state]').text()).toBe('Eşit')
    expect(row(tree, 'f49997.txt').get('[data-test=tree-state]').text()).toBe('Bulutta')
    expect(api.children).toHaveBeenCalledTimes(2)
    tree.unmount()
  })

  it('reloads keeping open the folders still there; a failed folder says so and loads again when reopened', async () => {
    let top = [node('a', null, 'folder'), node('gone', null, 'folder')]
    let failB = true
    api.children.mockImplementation(async (_root: string, parentId: string | null) => {
      if (parentId === null) return top
      if (parentId === 'a') return [node('b', 'a', 'folder'), node('x.txt', 'a')]
      if (parentId === 'a/b' && failB) throw new Error('sunucu yok')
      return [node('in-b.txt', parentId)]
    })
    const tree = mountTree()
    await flushPromises()
    await row(tree, 'a').get('[data-test=tree-fold]').trigger('click')
    await row(tree, 'gone').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    await row(tree, 'b').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    expect(tree.get('[data-test=tree-failed]').text()).toBe('Yüklenemedi: sunucu yok')

    // Closed and opened again, the failed folder is read again.
    failB = false
    await row(tree, 'b').get('[data-test=tree-fold]').trigger('click')
    await row(tree, 'b').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    expect(drawn(tree)).toEqual(['a', 'b', 'in-b.txt', 'x.txt', 'gone', 'in-b.txt'])

    // "gone" goes away and comes back: it comes back closed; a and b stay open.
    top = [node('a', null, 'folder')]
    await (tree.vm as unknown as { load(): Promise<void> }).load()
    await flushPromises()
    expect(drawn(tree)).toEqual(['a', 'b', 'in-b.txt', 'x.txt'])
    top = [node('a', null, 'folder'), node('gone', null, 'folder')]
    await (tree.vm as unknown as { load(): Promise<void> }).load()
    await flushPromises()
    expect(drawn(tree)).toEqual(['a', 'b', 'in-b.txt', 'x.txt', 'gone'])
    tree.unmount()
  })

  it('mirrors a folder once at a time and shows it mirrored', async () => {
    let finish = () => {}
    api.children.mockResolvedValue([node('a', null, 'folder', { mirrored: false })])
    api.setNodeMirror.mockReset().mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)))
    const tree = mountTree()
    await flushPromises()
    await row(tree, 'a').get('[data-test=tree-mirror]').trigger('click')
    expect(row(tree, 'a').get('[data-test=tree-mirror]').attributes('disabled')).toBeDefined()
    finish()
    await flushPromises()
    expect(api.setNodeMirror).toHaveBeenCalledWith('a', true, { deviceId: '7', path: 'a' })
    const button = row(tree, 'a').get('[data-test=tree-mirror]')
    expect(button.attributes('disabled')).toBeUndefined()
    expect(button.attributes('title')).toBe('Aynalama açık')
    tree.unmount()
  })
})
