import { describe, expect, it } from 'vitest'
import { buildKeyTree, changesKeys, consoleResultText, reindentJson, resultText, splitCommand } from './redisRules'

describe('key tree', () => {
  it('makes a node both key and folder, keeps empty segments and the order of first appearance', () => {
    const tree = buildKeyTree(['user:2', 'user', 'a::b', 'user:1'])
    expect(tree.map((node) => node.name)).toEqual(['user', 'a'])
    expect(tree[0]).toMatchObject({ fullKey: 'user', children: [{ name: '2', fullKey: 'user:2' }, { name: '1' }] })
    expect(tree[1].children[0]).toMatchObject({ name: '', children: [{ name: 'b', fullKey: 'a::b' }] })
    expect(tree[1].fullKey).toBeUndefined()
  })
})

describe('console', () => {
  it.each([
    [`SET "a b" 'c d'`, ['SET', 'a b', 'c d']],
    ['  GET   k  ', ['GET', 'k']],
    ['SET k "', ['SET', 'k', '']],
    [`SET k ""`, ['SET', 'k', '']],
    [`SET it's x`, ['SET', "it's", 'x']],
  ])('splits %j', (input, args) => {
    expect(splitCommand(input)).toEqual(args)
  })

  it.each([
    ['setex k 10 v', true],
    ['FLUSHALL', true],
    ['incr k', false],
    ['  Del k', true],
  ])('%j rescans: %s', (input, rescan) => {
    expect(changesKeys(input)).toBe(rescan)
  })

  it('writes objects, arrays and null as JSON and the rest as text', () => {
    expect(resultText(['a', 1])).toBe('[\n  "a",\n  1\n]')
    expect(resultText(null)).toBe('null')
    expect(resultText('OK')).toBe('OK')
  })

  it.each<[string[], unknown, string]>([
    [['hgetall', 'h'], ['ad', 'Ayşe', 'yaş', '30'], '{\n  "ad": "Ayşe",\n  "yaş": "30"\n}'],
    [['HGETALL', 'yok'], [], '{}'],
    [['HGETALL', 'h'], ['__proto__', 'x'], '{\n  "__proto__": "x"\n}'],
    // Not a flat list of pairs, or another command: as it came.
    [['HGETALL', 'h'], ['tek'], '[\n  "tek"\n]'],
    [['LRANGE', 'l', '0', '-1'], ['a', 'b'], '[\n  "a",\n  "b"\n]'],
  ])('shows the reply of %j to %j as %j', (args, reply, text) => {
    expect(consoleResultText(args, reply)).toBe(text)
  })
})

describe('JSON re-indenter', () => {
  const source = '{"id":1234567890123456789,"f":1.0,"k":1,"k":2,"s":"a, b: {c}","e":[],"o":{}}'
  it('pretty-prints and minifies from the text itself', () => {
    const pretty = reindentJson(source)!
    expect(pretty).toBe(
      '{\n  "id": 1234567890123456789,\n  "f": 1.0,\n  "k": 1,\n  "k": 2,\n  "s": "a, b: {c}",\n  "e": [],\n  "o": {}\n}',
    )
    expect(reindentJson(pretty, 0)).toBe(source)
  })

  it.each([['{"a":'], ['{a:1}'], ['']])('refuses %j', (text) => {
    expect(reindentJson(text)).toBeNull()
  })
})
