import { describe, expect, it } from 'vitest'
import { folderFromQuery, previewKind, quotaFill, shareLinkOf, sortItems, tileSize } from './storageRules'
import type { StorageItem } from '@/services/storageApi'

const item = (type: 'folder' | 'file', name: string): StorageItem => ({ type, id: name, name })

describe('grid order', () => {
  it('puts folders first, then Turkish order ignoring case and accents', () => {
    const sorted = sortItems([item('file', 'A'), item('folder', 'b'), item('file', 'çay'), item('file', 'Cam'), item('file', 'ılık'), item('file', 'zeytin'), item('folder', 'Ağaç')])
    expect(sorted.map((entry) => entry.name)).toEqual(['Ağaç', 'b', 'A', 'Cam', 'çay', 'ılık', 'zeytin'])
  })
})

describe('route query', () => {
  it.each([
    ['12', 12],
    ['', null],
    [undefined, null],
    ['x12', null],
    ['12x', null],
    [['7', '8'], 7],
  ])('folder=%j opens %j', (value, id) => {
    expect(folderFromQuery(value)).toBe(id)
  })
})

describe('preview kinds', () => {
  it.each([
    ['image/PNG', 'image'],
    ['video/mp4', 'video'],
    ['audio/ogg', 'audio'],
    ['application/pdf', 'pdf'],
    ['text/html', 'html'],
    ['text/plain', 'text'],
    ['application/json', 'text'],
    ['application/xml', 'text'],
    ['application/javascript', 'text'],
    ['application/zip', 'none'],
    [undefined, 'none'],
  ])('%j → %s', (type, kind) => {
    expect(previewKind(type)).toBe(kind)
  })
})

describe('share link and quota', () => {
  it.each([
    [{ share: { url: 'a', shareUrl: 'd' }, shareUrl: 'b', url: 'c' }, 'a'],
    [{ shareUrl: 'b', url: 'c' }, 'b'],
    [{ url: 'c', share: { shareUrl: 'd' } }, 'c'],
    [{ share: { shareUrl: 'd' } }, 'd'],
    [{}, null],
    [undefined, null],
  ])('%j → %j', (data, link) => {
    expect(shareLinkOf(data)).toBe(link)
  })

  it.each([
    [130, 100],
    [42.5, 42.5],
    [-3, 0],
    [undefined, 0],
  ])('%j %% fills %j %%', (used, fill) => {
    expect(quotaFill(used)).toBe(fill)
  })

  it.each([
    [0, ''],
    [undefined, ''],
    [512, '512 B'],
    [2048, '2.0 KB'],
    [1.5 * 1024 * 1024, '1.5 MB'],
  ])('%j bytes → %j', (bytes, text) => {
    expect(tileSize(bytes)).toBe(text)
  })
})
