import { describe, expect, it } from 'vitest'
import type { FileEntry } from './sftpApi'
import { baseName, crumbs, join, parentPath, sortEntries, unsafeLocalName } from './sftpRules'
import { isOpenableLink, osc7Path, PROMPT_HOOK_LINE } from './terminalRules'

describe('remote paths', () => {
  it.each([
    ['/', 'a', '/a'],
    ['/home/u', 'x y', '/home/u/x y'],
  ])('join(%s, %s) = %s', (folder, name, path) => expect(join(folder, name)).toBe(path))

  it.each([
    ['/a', '/'],
    ['/a/b/', '/a'],
    ['/a/b', '/a'],
    ['/', '/'],
    ['', '/'],
    ['rel', '/'],
  ])('parent of %j is %s', (path, parent) => expect(parentPath(path)).toBe(parent))

  it('base names and crumbs', () => {
    expect(baseName('/tmp/a.txt')).toBe('a.txt')
    expect(baseName('C:\\x\\b.bin')).toBe('b.bin')
    expect(baseName('dir/')).toBe('dir/')
    expect(crumbs('/a/b/')).toEqual([
      { label: '/', path: '/' },
      { label: 'a', path: '/a' },
      { label: 'b', path: '/a/b' },
    ])
  })
})

describe('listing order', () => {
  const entry = (name: string, is_dir = false): FileEntry => ({ name, is_dir, size: 1, mtime: 0, permissions: 0 })
  it('puts folders first, then Turkish order at base strength, stable for equal names', () => {
    const sorted = sortEntries([entry('dere'), entry('çay'), entry('cam'), entry('Ahmet'), entry('zeta', true), entry('ahmet')])
    expect(sorted.map((e) => e.name)).toEqual(['zeta', 'Ahmet', 'ahmet', 'cam', 'çay', 'dere'])
    const reversed = sortEntries([entry('ahmet'), entry('Ahmet')])
    expect(reversed.map((e) => e.name)).toEqual(['ahmet', 'Ahmet'])
  })
})

describe('download names', () => {
  it.each(['', '.', '..', '../x', 'a/b', 'a\0b'])('refuses %j', (name) => expect(unsafeLocalName(name)).toMatch(/Geçersiz/))
  it.each(['a.txt', '..hidden', 'x y', 'a\\b'])('accepts %j', (name) => expect(unsafeLocalName(name)).toBeNull())
})

describe('terminal', () => {
  it.each([
    ['file://host/home/u/a%20b', '/home/u/a b'],
    ['file:///tmp', '/tmp'],
    ['file://h/bad%E0%A4%A', '/bad%E0%A4%A'],
    ['file://h/%C3%A7ay', '/çay'],
    ['http://h/x', null],
    ['file://host', null],
  ])('OSC 7 %j → %j', (payload, path) => expect(osc7Path(payload)).toBe(path))

  it('hook line: one leading space, escapes left for printf, one line feed', () => {
    expect(PROMPT_HOOK_LINE).toBe(" export PROMPT_COMMAND='printf \"\\033]7;file://%s%s\\007\" \"$HOSTNAME\" \"$PWD\"'\n")
  })

  it.each([
    ['https://example.com/x', true],
    ['http://a', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['not a url', false],
  ])('link %s openable: %s', (uri, ok) => expect(isOpenableLink(uri)).toBe(ok))
})
