import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { LOCAL_CHECKS_AT_ONCE } from './localChecks'
import { fileKey, type NodeState, type SyncNode } from './syncModel'
import { treeRows, type LevelKey, type TreeLevel } from './syncTreeRows'

const api = vi.hoisted(() => ({ children: vi.fn(), localState: vi.fn(), setNodeMirror: vi.fn(), downloadNode: vi.fn() }))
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
  // happy-dom lays nothing out: the tree is 400 px high, ten rows.
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')
  beforeAll(() => Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 400 }))
  afterAll(() => height && Object.defineProperty(HTMLElement.prototype, 'clientHeight', height))

  const mountTree = () =>
    mount(SyncTree, { props: { rootId: '7:Docs', deviceId: '7', path: 'Docs', canMirror: true }, attachTo: document.body })
  const drawn = (tree: ReturnType<typeof mountTree>) => tree.findAll('[data-test=tree-row]').map((row) => row.attributes('data-name'))
  const row = (tree: ReturnType<typeof mountTree>, name: string) => tree.findAll('[data-test=tree-row]').find((r) => r.attributes('data-name') === name)!
  const states = (tree: ReturnType<typeof mountTree>) => new Set(tree.findAll('[data-test=tree-state]').map((tag) => tag.text()))
  const scrollTo = async (tree: ReturnType<typeof mountTree>, top: number) => {
    const scroller = tree.get('[data-test=sync-tree]')
    scroller.element.scrollTop = top
    await scroller.trigger('scroll')
  }

  // Looks for local copies hold their answers until the test gives them.
  let held: { path: string; answer: (state: NodeState) => void }[] = []
  const asked = () => api.localState.mock.calls.map(([at]) => (at as SyncNode).path)
  const holdChecks = () => {
    held = []
    api.localState.mockReset().mockImplementation((at: SyncNode) => new Promise((answer) => held.push({ path: at.path, answer })))
  }
  /** Answers every check held, and those that follow, with `stateFor` of the file's path. */
  const answerAll = async (stateFor: (path: string) => NodeState) => {
    while (held.length) {
      const check = held.shift()!
      check.answer(stateFor(check.path))
      await flushPromises()
    }
  }
  const bigFolder = () => {
    const big = Array.from({ length: 50_000 }, (_, i) => node(`f${String(i).padStart(5, '0')}.txt`, 'büyük', 'file', { state: 'unchecked' }))
    api.children.mockReset().mockImplementation(async (_root: string, parentId: string | null) => (parentId === null ? [node('büyük', null, 'folder')] : big))
  }
  const oddInCloud = (path: string): NodeState => (Number(path.slice(-5, -4)) % 2 ? 'cloud' : 'synced')

  it('opens a folder of 50,000 files with the listing alone and looks for local copies of the rows drawn only', async () => {
    bigFolder()
    holdChecks()
    api.downloadNode.mockResolvedValue(undefined)
    const tree = mountTree()
    await flushPromises()
    await row(tree, 'büyük').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    expect(drawn(tree)[1]).toBe('f00000.txt')
    expect(drawn(tree).length).toBeLessThan(100)
    // Until its answer a file's state is not known: neither on this computer nor only in the cloud.
    expect(states(tree)).toEqual(new Set(['Eşit', 'Bakılıyor']))
    expect(row(tree, 'f00001.txt').find('[data-test=tree-download]').exists()).toBe(false)
    expect(held).toHaveLength(LOCAL_CHECKS_AT_ONCE)

    await answerAll(oddInCloud)
    const top = drawn(tree).slice(1)
    expect(asked()).toEqual(top.map((name) => `büyük/${name}`))
    expect(row(tree, 'f00000.txt').get('[data-test=tree-state]').text()).toBe('Eşit')
    expect(row(tree, 'f00001.txt').get('[data-test=tree-state]').text()).toBe('Bulutta')
    expect(row(tree, 'f00001.txt').find('[data-test=tree-download]').exists()).toBe(true)

    await scrollTo(tree, 50_000 * 40)
    expect(drawn(tree)).toContain('f49999.txt')
    expect(drawn(tree).length).toBeLessThan(100)
    await answerAll(oddInCloud)
    expect(asked()).toEqual([...top, ...drawn(tree)].map((name) => `büyük/${name}`))
    expect(asked().length).toBeLessThan(100)
    expect(states(tree)).toEqual(new Set(['Eşit', 'Bulutta']))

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

  it('does not look for the files of rows scrolled past before their turn', async () => {
    bigFolder()
    holdChecks()
    const tree = mountTree()
    await flushPromises()
    await row(tree, 'büyük').get('[data-test=tree-fold]').trigger('click')
    await flushPromises()
    const first = held.map((check) => check.path)
    for (const top of [10_000, 20_000, 30_000, 40_000]) await scrollTo(tree, top * 40)
    await scrollTo(tree, 50_000 * 40)
    await answerAll(oddInCloud)
    expect(asked()).toEqual([...first, ...drawn(tree).map((name) => `büyük/${name}`)])
    expect(states(tree)).toEqual(new Set(['Eşit', 'Bulutta']))
    tree.unmount()
  })

  it('looks for the files again when their folder is read again, dropping answers asked before', async () => {
    let onDisk: NodeState = 'cloud'
    api.children.mockReset().mockImplementation(async () => [node('a.txt', null, 'file', { state: 'unchecked' }), node('b.txt', null, 'file', { state: 'unchecked' })])
    holdChecks()
    const tree = mountTree()
    await flushPromises()
    expect(held.map((check) => check.path)).toEqual(['a.txt', 'b.txt'])

    // The folder is read again while its first checks are under way: their answers are stale.
    const load = () => (tree.vm as unknown as { load(): Promise<void> }).load()
    await load()
    await answerAll((path) => {
      if (asked().filter((p) => p === path).length === 1) return 'synced'
      return onDisk
    })
    expect(asked()).toEqual(['a.txt', 'b.txt', 'a.txt', 'b.txt'])
    expect(states(tree)).toEqual(new Set(['Bulutta']))

    // The files came to this computer meanwhile: read again, the folder shows them here.
    onDisk = 'synced'
    await load()
    expect(states(tree)).toEqual(new Set(['Bakılıyor']))
    await answerAll(() => onDisk)
    expect(asked()).toHaveLength(6)
    expect(states(tree)).toEqual(new Set(['Eşit']))
    tree.unmount()
  })

  it('says which mirror copies were edited here instead of "Eşit"', async () => {
    api.children.mockReset().mockImplementation(async () => [node('a.txt', null, 'file', { state: 'unchecked' }), node('b.txt', null, 'file', { state: 'unchecked' })])
    api.localState.mockReset().mockResolvedValue('synced')
    const tree = mount(SyncTree, {
      props: { rootId: '7:Docs', deviceId: '7', path: 'Docs', canMirror: true, editedCopies: new Set([fileKey('7', 'a.txt')]) },
      attachTo: document.body,
    })
    await flushPromises()
    expect(row(tree, 'a.txt').get('[data-test=tree-state]').text()).toBe('Yerelde değişti')
    expect(row(tree, 'b.txt').get('[data-test=tree-state]').text()).toBe('Eşit')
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
