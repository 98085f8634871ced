import { describe, expect, it } from 'vitest'
import { filterNavigation } from '@/shared/navigation/gating'
import { NAVIGATION } from '@/shared/navigation/navigation'
import { MAX_PAGE_HITS, fileHits, normalizeSearchText, pageHits, shareHits } from './search'

const desktop = filterNavigation([], 'desktop')
const web = filterNavigation([], 'web')
const labels = (query: string, navigation = desktop) => pageHits(query, navigation).map((hit) => hit.label)

describe('normalizeSearchText', () => {
  it.each([
    ['İSTANBUL', 'istanbul'],
    ['IŞIK', 'isik'],
    ['Senkronizasyon', 'senkronizasyon'],
    ['çğıöşü ÇĞIÖŞÜ', 'cgiosu cgiosu'],
    ['Crème Brûlée', 'creme brulee'],
  ])('%s → %s', (text, normalized) => {
    expect(normalizeSearchText(text)).toBe(normalized)
  })
})

describe('pageHits', () => {
  it('puts a label that starts with the query first', () => {
    expect(labels('senk')[0]).toBe('Senkronizasyon')
    expect(pageHits('senk', desktop)[0]).toMatchObject({ kind: 'page', parentLabel: 'Depolama', path: '/storage/sync' })
  })

  it('finds the same pages whether Turkish letters are typed or not', () => {
    expect(labels('paylaşım')).toEqual(labels('paylasim'))
    expect(labels('paylasim')).toContain('Dosya Paylaşım')
  })

  it('scores start over contains over group label or path, ties in table order', () => {
    // "Archive" starts with "ar"; four labels contain it; the rest match only through their
    // paths (/sharing/files, /storage/clipboard) or their group ("Araçlar").
    expect(labels('ar')).toEqual([
      'Archive',
      'Benimle Paylaşılanlar',
      'Notlarım',
      'Party ile İzle',
      'Uygulamalar',
      'Dosya Paylaşım',
      'Pano',
      'Network',
    ])
  })

  it('matches the item path as well', () => {
    expect(labels('gamemanager')).toEqual(['Projeler'])
  })

  it('finds no SSH page on the web platform', () => {
    expect(labels('ssh', web)).toEqual([])
    expect(labels('ssh', desktop)).toEqual(['SSH'])
  })

  it('gives at most eight hits and none for a blank query', () => {
    expect(pageHits('a', desktop).length).toBeLessThanOrEqual(MAX_PAGE_HITS)
    expect(pageHits('e', desktop)).toHaveLength(MAX_PAGE_HITS)
    expect(pageHits('   ', desktop)).toEqual([])
  })

  it('searches only what it is given', () => {
    const onlyHome = NAVIGATION.filter((group) => group.id === 'home')
    expect(labels('depo', onlyHome)).toEqual([])
  })
})

describe('fileHits', () => {
  it('links folders and files into the storage view', () => {
    const hits = fileHits([
      { type: 'folder', id: 7, name: 'Projeler', folderPath: 'Belgeler/Projeler' },
      { type: 'file', id: 3, fileId: 'a b', name: 'foto.png', contentType: 'image/png', parentFolderId: 7, parentFolderName: 'Projeler' },
      { type: 'file', id: 4, fileId: 'f4', name: 'film.mp4', contentType: 'video/mp4' },
      { type: 'file', id: 5, fileId: 'f5', name: 'ses.ogg', contentType: 'audio/ogg' },
      { type: 'file', id: 6, fileId: 'f6', name: 'not.txt', contentType: 'text/plain' },
    ])
    expect(hits.map((hit) => [hit.icon, hit.path, hit.parentLabel])).toEqual([
      ['pi pi-folder', '/storage/files?folder=7', 'Belgeler/Projeler'],
      ['pi pi-image', '/storage/files?folder=7&file=a%20b', 'Projeler'],
      ['pi pi-video', '/storage/files?folder=&file=f4', 'Dosyalarım'],
      ['pi pi-volume-up', '/storage/files?folder=&file=f5', 'Dosyalarım'],
      ['pi pi-file', '/storage/files?folder=&file=f6', 'Dosyalarım'],
    ])
  })

  it('keeps the first eight results', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ type: 'file' as const, id: i, fileId: `f${i}`, name: `d${i}` }))
    expect(fileHits(many)).toHaveLength(8)
  })
})

describe('shareHits', () => {
  it('keeps shares whose name matches, at most six, with the owner', () => {
    const shares = Array.from({ length: 8 }, (_, i) => ({
      id: i,
      ownerUsername: 'ayşe',
      itemType: i === 0 ? ('folder' as const) : ('file' as const),
      itemName: `Şirket raporu ${i}`,
      contentType: 'application/pdf',
    }))
    shares.push({ id: 99, ownerUsername: 'x', itemType: 'file', itemName: 'başka', contentType: 'application/pdf' })
    const hits = shareHits('sirket', shares)
    expect(hits).toHaveLength(6)
    expect(hits[0]).toEqual({
      kind: 'share',
      label: 'Şirket raporu 0',
      parentLabel: 'ayşe paylaştı',
      icon: 'pi pi-folder',
      path: '/storage/shared?share=0',
    })
    expect(hits[1].icon).toBe('pi pi-file')
  })
})
