import { describe, expect, it } from 'vitest'
import { buildKeyTree, changesKeys, consoleResultText, reindentJson, resultText, splitCommand, treeRows, type TreeRow } from './redisRules'

describe('key tree', () => {
  it('makes a node both key and folder, keeps empty segments and the order of first appearance', () => {
    const tree = buildKeyTree(['user:2', 'user', 'a::b', 'user:1'])
    expect(tree.map((node) => node.name)).toEqual(['user', 'a'])
    expect(tree[0]).toMatchObject({ fullKey: 'user', children: [{ name: '2', fullKey: 'user:2' }, { name: '1' }] })
    expect(tree[1].children[0]).toMatchObject({ name: '', children: [{ name: 'b', fullKey: 'a::b' }] })
    expect(tree[1].fullKey).toBeUndefined()
  })

  it('builds a folder of 100,000 keys in one pass', () => {
    const keys = Array.from({ length: 100_000 }, (_, i) => `big:${i}`)
    const started = performance.now()
    const [big] = buildKeyTree(keys)
    // Looking each name up among its siblings took 5 billion comparisons (35 s here); now well under 1 s.
    expect(performance.now() - started).toBeLessThan(15_000)
    expect([big.children.length, big.children[99_999].fullKey]).toEqual([100_000, 'big:99999'])
  })

  // Each line drawn: indentation, then "+"/"-" and the child count for a closed/open folder, or
  // the key a key line opens.
  const lines = (rows: TreeRow[]) =>
    rows.map((row) => '  '.repeat(row.depth) + (row.kind === 'folder' ? `${row.open ? '-' : '+'}${row.name} (${row.count})` : `${row.name} = ${row.key}`))
  const keys = ['user:1', 'user:2', 'user', 'a::b', 'a::c:d', 'solo']

  it.each([
    ['all closed', [], ['+user (2)', '+a (1)', 'solo = solo']],
    ['a folder that is also a key lists that key first', ['user'], ['-user (2)', '  user = user', '  1 = user:1', '  2 = user:2', '+a (1)', 'solo = solo']],
    ['an empty segment is a folder of its own', ['a', 'a:'], ['+user (2)', '-a (1)', '  - (2)', '    b = a::b', '    +c (1)', 'solo = solo']],
    ['an open folder inside a closed one stays hidden', ['a:'], ['+user (2)', '+a (1)', 'solo = solo']],
    ['folders open at every depth', ['a', 'a:', 'a::c'], ['+user (2)', '-a (1)', '  - (2)', '    b = a::b', '    -c (1)', '      d = a::c:d', 'solo = solo']],
  ])('draws the lines with %s', (_, open, expected) => {
    expect(lines(treeRows(buildKeyTree(keys), new Set(open)))).toEqual(expected)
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
