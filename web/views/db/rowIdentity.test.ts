import { describe, expect, it } from 'vitest'
import type { ColumnInfo } from './databaseApi'
import { ExactNumber } from './exactJson'
import { rowName, tableRowKey } from './rowIdentity'

const col = (name: string, is_pk = false): ColumnInfo => ({ name, data_type: 'text', nullable: true, default: null, is_pk })

describe('a table row named for the user', () => {
  it.each([
    ['by its key column', [col('id', true), col('ad')], { id: 28, ad: 'x' }, 'id = 28'],
    ['by every key column, in column order', [col('ad'), col('dil', true), col('no', true)], { ad: 'x', dil: 'tr', no: new ExactNumber('9007199254740993') }, 'dil = tr, no = 9007199254740993'],
    ['without key columns, by its first columns', [col('a'), col('b'), col('c'), col('d')], { a: 1, b: null, c: { k: 1 }, d: 4 }, 'a = 1, b = NULL, c = {"k":1}'],
    ['with a long value cut short', [col('id', true)], { id: 'x'.repeat(100) }, `id = ${'x'.repeat(39)}…`],
  ])('%s', (_name, columns, row, name) => {
    expect(rowName(columns, row)).toBe(name)
  })
})

describe('a table row keyed for the grid', () => {
  const keys = [col('dil', true), col('no', true)]
  it('keys a row by its key values, the same on every read, and tells rows apart that differ in one', () => {
    const key = tableRowKey(keys, { dil: 'tr', no: 1, ad: 'a' }, 0)
    expect(tableRowKey(keys, { dil: 'tr', no: 1, ad: 'b' }, 7)).toBe(key)
    expect(tableRowKey(keys, { dil: 'tr', no: 2, ad: 'a' }, 0)).not.toBe(key)
    // Values that would join alike stay apart.
    expect(tableRowKey(keys, { dil: 'a,b', no: 'c' }, 0)).not.toBe(tableRowKey(keys, { dil: 'a', no: 'b,c' }, 0))
  })

  it('keys rows by their index where nothing tells them apart', () => {
    expect(tableRowKey([], { ad: 'a' }, 4)).toBe(4)
    expect(tableRowKey(keys, null, 5)).toBe(5)
  })
})
