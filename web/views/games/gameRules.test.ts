import { describe, expect, it } from 'vitest'
import {
  bypassFrom,
  elevate,
  endpointParameters,
  maskKey,
  PERMISSION_FLAGS,
  proposedPlatform,
  removeLanguage,
  canRemoveLanguage,
  rowsComplete,
  sampleCode,
  togglePlatform,
  variablesFrom,
  withCode,
  newVersionRow,
  type GameProject,
} from './gameRules'

describe('maskKey', () => {
  it.each([
    ['abcd12efgh', 'abcd••efgh'],
    ['abcdefgh', '••••'],
    ['a'.repeat(4) + 'x'.repeat(32) + 'zzzz', 'aaaa' + '•'.repeat(24) + 'zzzz'],
  ])('%s → %s', (key, shown) => expect(maskKey(key)).toBe(shown))
})

describe('elevate', () => {
  const none = Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, false]))
  const base: GameProject = { id: 1, name: 'x', isActive: true, ...none, canAddMembers: false }

  it.each([
    ['admin role', { role: 'admin' }, true],
    ['owner role', { role: 'owner' }, true],
    ['owner flag', { isOwner: true, role: 'maintainer' }, true],
    ['maintainer', { role: 'maintainer' }, false],
  ])('%s', (_, extra, elevated) => {
    const project = elevate({ ...base, ...extra })
    for (const flag of PERMISSION_FLAGS) expect(project[flag]).toBe(elevated)
    expect(project.canAddMembers).toBe(elevated)
  })
})

describe('public endpoint addresses', () => {
  const input = { key: 'k 1&x', platform: "x';id;'", version: '1.0 ş', language: 'tr' }

  it.each([
    ['check', ['key', 'platform', 'version', 'language']],
    ['config', ['key', 'platform', 'language']],
    ['errors', ['key', 'language', 'platform']],
    ['warnings', ['key', 'language', 'platform']],
    ['maintenance', ['key', 'language']],
  ] as const)('%s keeps its parameter order and encodes every value', async (endpoint, names) => {
    const { gameManagerApi } = await import('./gameManagerApi')
    const url = gameManagerApi.publicUrl(endpoint, endpointParameters(endpoint, input))
    const query = url.split('?')[1]
    expect(query.split('&').map((pair) => pair.split('=')[0])).toEqual(names)
    expect(query).not.toMatch(/[ ']/)
    const parsed = new URLSearchParams(query)
    expect(Object.fromEntries(parsed)).toMatchObject(Object.fromEntries(names.map((n) => [n, input[n]])))
    expect(url).toMatch(new RegExp(`/gamemanager/${endpoint}\\?`))
  })

  it('puts the address in one single-quoted shell word and as string literals elsewhere', () => {
    expect(sampleCode('curl', "http://h/a?k=1'x")).toBe(`curl -s 'http://h/a?k=1'\\''x'`)
    expect(sampleCode('curl', 'http://h/a?k=%27')).toBe(`curl -s 'http://h/a?k=%27'`)
    for (const kind of ['js', 'python', 'csharp'] as const) expect(sampleCode(kind, 'http://h/"a')).toContain('"http://h/\\"a"')
  })
})

describe('languages and platforms', () => {
  it.each([
    [['tr'], '  IT ', ['tr', 'it']],
    [['tr', 'it'], 'it', null],
    [['tr'], '   ', null],
    [['tr'], 'x'.repeat(20), ['tr', 'x'.repeat(16)]],
  ])('%j + %j', (list, typed, expected) => expect(withCode(list, typed)).toEqual(expected))

  it('platform chips: null means all, a full selection becomes null', () => {
    const all = ['android', 'ios', 'web']
    const without = togglePlatform(null, 'ios', all)
    expect(without).toEqual(['android', 'web'])
    expect(togglePlatform(without, 'ios', all)).toBeNull()
    expect(togglePlatform(['android'], 'android', all)).toEqual([])
  })
})

describe('version rows', () => {
  it('refuses no rows or a row with a blank version', () => {
    const row = newVersionRow({ domain: 'play.example.com', languages: ['de', 'tr'] })
    expect(row).toEqual({ version: '1.0.0', domain: 'play.example.com', isDomain: true, port: 7777, lang: 'de', description: '' })
    expect(rowsComplete([row])).toBe(true)
    expect(rowsComplete([row, { ...row, version: '  ' }])).toBe(false)
    expect(rowsComplete([])).toBe(false)
  })

  it.each([
    [['android', 'ios'], ['android'], 'ios'],
    [['android', 'ios'], ['android', 'ios'], 'android'],
    [[], [], 'android'],
  ])('platforms %j with sets %j propose %s', (platforms, taken, expected) =>
    expect(proposedPlatform(platforms, taken.map((platform) => ({ platform })))).toBe(expected),
  )
})

describe('maintenance form', () => {
  it('keeps variables with a trimmed key', () => {
    expect(variablesFrom([{ key: ' eta ', value: '18:00' }, { key: '', value: 'x' }, { key: '  ', value: 'y' }])).toEqual({ eta: '18:00' })
  })

  it('splits bypass addresses at any white space', () => {
    expect(bypassFrom('192.0.2.1  192.0.2.2\n\n')).toEqual(['192.0.2.1', '192.0.2.2'])
    expect(bypassFrom('\n  \n')).toEqual([])
  })
})

describe('LocMessages language removal', () => {
  const texts = { tr: { title: 'a', description: '' }, en: { title: 'b', description: '' } }

  it('moves the default to the newly selected language when the default goes', () => {
    expect(removeLanguage(texts, 'tr', 'tr', ['tr', 'en'])).toEqual({ texts: { en: texts.en }, selected: 'en', defaultLanguage: 'en' })
    expect(removeLanguage(texts, 'en', 'tr', ['tr', 'en']).defaultLanguage).toBe('tr')
  })

  it('offers no removal of the only language or when disabled', () => {
    expect(canRemoveLanguage({ tr: texts.tr }, false)).toBe(false)
    expect(canRemoveLanguage(texts, true)).toBe(false)
    expect(canRemoveLanguage(texts, false)).toBe(true)
  })
})
