import { describe, expect, it } from 'vitest'
import {
  filterNavigation,
  isParentDisabled,
  isPathDisabled,
  isPlatformHidden,
  itemForPath,
  labelForPath,
  parseModulesConfig,
} from './gating'
import { NAVIGATION } from './navigation'

const group = (id: string) => NAVIGATION.find((candidate) => candidate.id === id)!
const visiblePaths = (disabled: string[], platform: Parameters<typeof filterNavigation>[1]) =>
  filterNavigation(disabled, platform).flatMap((g) => g.children.map((item) => item.path))

describe('parseModulesConfig', () => {
  it('trims names, drops blanks, duplicates and the never-disabled home', () => {
    const parsed = parseModulesConfig({
      disabled: [' /server/ssh ', 'home', '', '   ', 'server', '/home', 'server', 42],
      message: '  Bakımdayız  ',
      updatedAt: '2024-01-31T12:00:00Z',
    })
    expect(parsed).toEqual({ disabled: ['/server/ssh', 'server'], message: 'Bakımdayız', updatedAt: '2024-01-31T12:00:00Z' })
  })

  it('takes a bare list as the disabled names alone', () => {
    expect(parseModulesConfig(['tools'])).toEqual({ disabled: ['tools'], updatedAt: null })
  })

  it.each([
    ['a blank message', { disabled: [], message: '  ' }, { disabled: [], updatedAt: null }],
    ['a non-text time', { disabled: [], updatedAt: 17 }, { disabled: [], updatedAt: null }],
  ])('leaves out %s', (_, document, parsed) => {
    expect(parseModulesConfig(document)).toEqual(parsed)
  })

  it.each([null, 'server', 12, {}, { message: 'x' }, { disabled: 'server' }, { disabled: null }])(
    'rejects %j',
    (document) => {
      expect(parseModulesConfig(document)).toBeNull()
    },
  )
})

describe('itemForPath', () => {
  it.each([
    ['/server/ssh', '/server/ssh'],
    ['/server/ssh/', '/server/ssh'],
    ['/storage/files/deep/er', '/storage/files'],
    ['/gamemanager', '/gamemanager'],
    ['/server/sshx', null],
    ['/profile', null],
  ])('%s → %s', (path, item) => {
    expect(itemForPath(path)?.item.path ?? null).toBe(item)
  })

  it('prefers the longest matching item path', () => {
    const navigation = [
      { id: 'a', label: 'A', icon: '', children: [{ label: 'X', path: '/x', icon: '' }] },
      { id: 'b', label: 'B', icon: '', children: [{ label: 'XY', path: '/x/y', icon: '' }] },
    ]
    expect(itemForPath('/x/y/z', navigation)?.item.label).toBe('XY')
  })
})

describe('isPathDisabled', () => {
  it.each([
    ['/server/ssh', ['/server/ssh'], true],
    ['/server/ssh/tab', ['/server/ssh'], true],
    ['/server/redis', ['server'], true],
    ['/server/redis', ['/server/ssh'], false],
    ['/home', ['/home', 'home'], false],
    ['home', ['home'], false],
    ['/elsewhere', ['/elsewhere'], true],
    ['/elsewhere', ['server'], false],
  ])('%s with %j → %s', (path, disabled, expected) => {
    expect(isPathDisabled(path, disabled)).toBe(expected)
  })
})

describe('isParentDisabled', () => {
  it('closes a group by id or when every item is closed, never home', () => {
    expect(isParentDisabled(group('tools'), ['tools'])).toBe(true)
    expect(isParentDisabled(group('tools'), ['/tools/network'])).toBe(false)
    expect(isParentDisabled(group('tools'), ['/tools/network', '/tools/archive'])).toBe(true)
    expect(isParentDisabled(group('home'), ['home', '/home'])).toBe(false)
  })
})

describe('isPlatformHidden', () => {
  it.each([
    ['/storage/clipboard', 'web', true],
    ['/storage/clipboard', 'android', true],
    ['/storage/clipboard', 'desktop', false],
    ['/storage/sync', 'android', false],
    ['/server/ssh', 'web', true],
    ['/server/mail', 'web', false],
    ['/profile', 'web', false],
  ] as const)('%s on %s → %s', (path, platform, hidden) => {
    expect(isPlatformHidden(path, platform)).toBe(hidden)
  })
})

describe('filterNavigation', () => {
  it('drops the server group and its items when the document closes "server" and the SSH path', () => {
    const parsed = parseModulesConfig({ disabled: [' /server/ssh ', 'home', '', 'server'] })!
    const groups = filterNavigation(parsed.disabled, 'desktop').map((g) => g.id)
    expect(groups).toEqual(['home', 'sharing', 'storage', 'media', 'tools', 'community', 'gamemanager'])
  })

  it('drops a group whose items are all closed although the group is not listed', () => {
    const storagePaths = group('storage').children.map((item) => item.path)
    expect(filterNavigation(storagePaths, 'desktop').some((g) => g.id === 'storage')).toBe(false)
  })

  it('hides local features in a browser and keeps sync on Android', () => {
    const web = visiblePaths([], 'web')
    expect(web).not.toContain('/storage/clipboard')
    expect(web).not.toContain('/server/ssh')
    expect(web).not.toContain('/community/voice')
    expect(filterNavigation([], 'web').some((g) => g.id === 'tools')).toBe(false)

    const android = visiblePaths([], 'android')
    expect(android).toContain('/storage/sync')
    expect(android).not.toContain('/storage/clipboard')
  })

  it('keeps table order and every item on the desktop without closures', () => {
    expect(visiblePaths([], 'desktop')).toEqual(NAVIGATION.flatMap((g) => g.children.map((item) => item.path)))
  })
})

describe('labelForPath', () => {
  it.each([
    ['/server/mail', 'Sunucu — Mail'],
    ['/storage/files/x', 'Depolama — Dosya Yöneticisi'],
    ['/nowhere', '/nowhere'],
  ])('%s → %s', (path, label) => {
    expect(labelForPath(path)).toBe(label)
  })
})
