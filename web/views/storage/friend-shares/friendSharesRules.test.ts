import { describe, expect, it } from 'vitest'
import type { IncomingShare, ShareEntry } from './friendSharesApi'
import { backgroundMenu, childFolders, entryMenu, hiddenSet, ownersOf, shareFromQuery, shareMenu, sharedTreeRows, uploadOutcome, visibleShares, type SharedTreeRow } from './friendSharesRules'

const share = (id: number, over: Partial<IncomingShare> = {}): IncomingShare => ({
  id,
  ownerId: 1,
  ownerUsername: 'ayse',
  itemType: 'file',
  itemName: `s${id}`,
  fileId: `f${id}`,
  canDownload: true,
  canAdd: false,
  canDelete: false,
  ...over,
})
const keys = (items: { key: string }[]) => items.map((item) => item.key)

describe('hidden set', () => {
  const all = [share(1), share(2), share(3)]
  it.each([
    ['one absent from the visible list', [share(1), share(3)], [2], [1, 3], [1, 2, 3]],
    ['none hidden', all, [], [1, 2, 3], [1, 2, 3]],
    ['all hidden', [], [1, 2, 3], [], [1, 2, 3]],
  ])('%s', (_, withoutHidden, hidden, shownOff, shownOn) => {
    const set = hiddenSet(all, withoutHidden)
    expect([...set]).toEqual(hidden)
    expect(visibleShares(all, set, false).map((s) => s.id)).toEqual(shownOff)
    expect(visibleShares(all, set, true).map((s) => s.id)).toEqual(shownOn)
  })
})

describe('share rules', () => {
  it('groups by owner in Turkish order', () => {
    const owners = ownersOf([
      share(1, { ownerId: 3, ownerUsername: 'zeynep' }),
      share(2, { ownerId: 2, ownerUsername: 'Çağla' }),
      share(3, { ownerId: 3, ownerUsername: 'zeynep' }),
      share(4, { ownerId: 4, ownerUsername: 'can' }),
    ])
    expect(owners.map((o) => [o.ownerUsername, o.shares.length])).toEqual([['can', 1], ['Çağla', 1], ['zeynep', 2]])
  })

  it.each([
    ['7', 7],
    [['12', '3'], 12],
    ['0', null],
    ['abc', null],
    ['', null],
    [undefined, null],
  ])('the share query %j is %s', (value, id) => {
    expect(shareFromQuery(value)).toBe(id)
  })

  it.each([
    ['file share that allows download', share(1), false, ['preview', 'download', 'hide']],
    ['file share that forbids download', share(1, { canDownload: false }), false, ['preview', 'hide']],
    ['file share without a file id', share(1, { fileId: null }), false, ['preview', 'hide']],
    ['hidden folder share', share(1, { itemType: 'folder' }), true, ['open', 'unhide']],
  ])('share menu of a %s', (_, subject, hidden, expected) => {
    expect(keys(shareMenu(subject, hidden))).toEqual(expected)
  })

  const file: ShareEntry = { type: 'file', id: 5, name: 'a.txt', fileId: 'f5' }
  const folder: ShareEntry = { type: 'folder', id: 6, name: 'Alt' }
  it.each([
    ['file, download and delete allowed', file, { canDownload: true, canDelete: true }, ['preview', 'download', 'delete']],
    ['file, neither allowed', file, { canDownload: false, canDelete: false }, ['preview']],
    ['folder, delete allowed', folder, { canDelete: true }, ['open', 'delete']],
  ])('entry menu: %s', (_, entry, flags, expected) => {
    expect(keys(entryMenu(entry, share(1, { itemType: 'folder', ...flags })))).toEqual(expected)
  })

  it('offers adding on the background only inside a share that allows it', () => {
    expect(backgroundMenu(null)).toEqual([])
    expect(backgroundMenu(share(1, { itemType: 'folder', canAdd: false }))).toEqual([])
    expect(keys(backgroundMenu(share(1, { itemType: 'folder', canAdd: true })))).toEqual(['newfolder', 'upload'])
  })

  it.each([
    [0, 'Yüklendi'],
    [2, '2 dosya yüklenemedi'],
  ])('an upload with %i failures ends with "%s"', (failed, text) => {
    expect(uploadOutcome(failed)).toBe(text)
  })
})

describe('shared tree rows', () => {
  // Ayşe shares the folder "Proje" (1: b ─ c, a) and the file "z.txt" (2); Mehmet the folder "Ev" (3).
  const shares = [
    share(2, { itemName: 'z.txt' }),
    share(1, { itemType: 'folder', itemName: 'Proje' }),
    share(3, { itemType: 'folder', itemName: 'Ev', ownerId: 2, ownerUsername: 'mehmet' }),
  ]
  const folders = childFolders([
    { id: 10, name: 'b', parentId: null },
    { id: 11, name: 'c', parentId: 10 },
    { id: 12, name: 'a', parentId: null },
  ])
  const shown = (owners: number[], open: string[]) =>
    sharedTreeRows(ownersOf(shares), new Set(owners), (id) => (id === 1 ? folders : new Map()), new Set(open)).map((row: SharedTreeRow) =>
      row.kind === 'owner'
        ? row.owner.ownerUsername
        : row.kind === 'file'
          ? `  ${row.share.itemName}`
          : `${'  '.repeat(row.depth)}${row.name}${row.expandable ? '+' : ''} ${row.crumbs.map((crumb) => crumb.name).join('/')}`,
    )

  it.each([
    [[], [], ['ayse', 'mehmet']],
    [[1], [], ['ayse', '  Proje+ Proje', '  z.txt', 'mehmet']],
    [[1], ['1:null'], ['ayse', '  Proje+ Proje', '    a Proje/a', '    b+ Proje/b', '  z.txt', 'mehmet']],
    [[1, 2], ['1:null', '1:10'], ['ayse', '  Proje+ Proje', '    a Proje/a', '    b+ Proje/b', '      c Proje/b/c', '  z.txt', 'mehmet', '  Ev Ev']],
    // An open folder under a closed one stays hidden.
    [[1], ['1:10'], ['ayse', '  Proje+ Proje', '  z.txt', 'mehmet']],
  ])('owners %j open, folders %j open: %j', (owners, open, rows) => {
    expect(shown(owners, open)).toEqual(rows)
  })
})

