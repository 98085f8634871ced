import { describe, expect, it } from 'vitest'
import { ExactNumber, parseExact, stringifyExact } from './exactJson'
import { binaryColumns, cellText, insertValues, keyMap, pagerText, pageCount, toCsv, toInserts, updateValues } from './dbRules'
import type { ColumnInfo } from './databaseApi'

const col = (name: string, is_pk = false): ColumnInfo => ({ name, data_type: 'text', nullable: true, default: null, is_pk })

describe('exact JSON', () => {
  it('keeps integers beyond 2^53 exact through a round trip, and leaves strings and fractions alone', () => {
    const text = '{"id":12345678901234567890,"n":-9007199254740993,"f":1.5e300,"s":"12345678901234567890","ok":7}'
    const value = parseExact(text) as Record<string, unknown>
    expect(value.id).toEqual(new ExactNumber('12345678901234567890'))
    expect(value.s).toBe('12345678901234567890')
    expect(value.ok).toBe(7)
    expect(stringifyExact({ pk: { id: value.id, n: value.n } })).toBe('{"pk":{"id":12345678901234567890,"n":-9007199254740993}}')
  })
})

describe('pager', () => {
  it.each([
    [250, 3, '201–250 / 250'],
    [100, 1, '1–100 / 100'],
    [0, 1, null],
  ])('%i rows make %i pages', (total, pages, last) => {
    expect(pageCount(total)).toBe(pages)
    if (last) expect(pagerText(pages, total)).toBe(last)
  })
})

describe('row dialog maps', () => {
  const columns = [col('id', true), col('name'), col('note')]
  it('insert sends non-empty texts as strings; update sends changed non-key columns, empty as null', () => {
    expect(insertValues(columns, { id: '', name: '5', note: '' })).toEqual({ name: '5' })
    const first = { id: '1', name: 'a', note: 'b' }
    expect(updateValues(columns, { id: '9', name: 'a', note: '' }, first)).toEqual({ note: null })
    expect(updateValues(columns, first, first)).toEqual({})
  })

  it('keeps key values as they came, big integers included', () => {
    const row = parseExact('{"id":98765432109876543210,"name":"x"}') as Record<string, unknown>
    expect(stringifyExact(keyMap(columns, row))).toBe('{"id":98765432109876543210}')
    expect(keyMap([col('a', true)], {})).toEqual({ a: null })
  })
})

describe('exports', () => {
  const columns = ['id', 'a,b', 'v']
  const rows = [
    { id: new ExactNumber('1250.50'), 'a,b': "O'Brien", v: 'a\\b' },
    { id: 2, 'a,b': null, v: { k: [1] } },
    { id: 3, 'a,b': true, v: 'x\ry' },
    { id: new ExactNumber('12345678901234567890'), 'a,b': 'q"q', v: 'line\n2' },
  ]

  it('CSV quotes names like cells, CR included, writes exact numbers verbatim and ends its last line', () => {
    expect(toCsv(false, columns, rows)).toBe(
      'id,"a,b",v\n1250.50,O\'Brien,a\\b\n2,,"{""k"":[1]}"\n3,true,"x\ry"\n12345678901234567890,"q""q","line\n2"\n',
    )
    expect(cellText(null)).toBe('NULL')
  })

  it.each([
    ['PostgreSQL', false, 'a,b\n"",\nNULL,x\n'],
    ['MariaDB', true, 'a,b\n"",NULL\n"NULL",x\n'],
  ])('CSV keeps an empty text apart from NULL as the %s loader reads them', (_engine, mysql, csv) => {
    expect(toCsv(mysql, ['a', 'b'], [{ a: '', b: null }, { a: 'NULL', b: 'x' }])).toBe(csv)
  })

  it('INSERT statements are quoted for the engine', () => {
    const [pg, my] = [false, true].map((mysql) => toInserts(mysql, 'public', 't"x', columns, rows).split('\n'))
    expect(pg[0]).toBe('INSERT INTO "public"."t""x" ("id", "a,b", "v") VALUES (1250.50, \'O\'\'Brien\', \'a\\b\');')
    expect(my[0]).toBe("INSERT INTO `public`.`t\"x` (`id`, `a,b`, `v`) VALUES (1250.50, 'O''Brien', 'a\\\\b');")
    expect(pg[1]).toContain('(2, NULL, \'{"k":[1]}\')')
    expect(pg[2]).toContain('(3, TRUE, ')
    expect(pg[3]).toContain('(12345678901234567890, ')
    expect(toInserts(false, 's', 't', ['z'], [{ z: new ExactNumber('-0') }])).toBe(`INSERT INTO "s"."t" ("z") VALUES ('-0');`)
  })

  it('INSERT statements write the bytes of MySQL binary columns, and text that only looks like them as text', () => {
    const table: ColumnInfo[] = [
      { name: 'id', data_type: 'varbinary', nullable: false, default: null, is_pk: true },
      { name: 'note', data_type: 'text', nullable: true, default: null, is_pk: false },
    ]
    const binary = binaryColumns(true, table)
    expect(toInserts(true, 's', 'b', ['id', 'note'], [{ id: '\\xff00', note: '\\x41' }, { id: null, note: 'x' }], binary)).toBe(
      "INSERT INTO `s`.`b` (`id`, `note`) VALUES (X'ff00', '\\\\x41');\nINSERT INTO `s`.`b` (`id`, `note`) VALUES (NULL, 'x');",
    )
    expect(binaryColumns(false, table).size).toBe(0)
  })
})
