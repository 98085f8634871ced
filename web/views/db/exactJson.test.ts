import { describe, expect, it } from 'vitest'
import { ExactNumber, parseExact, stringifyExact } from './exactJson'

describe('parseExact', () => {
  it.each([
    ['a sum of doubles', '{"f":0.30000000000000004}', { f: 0.30000000000000004 }],
    ['random()', '[0.8444218515250481]', [0.8444218515250481]],
    ['a MySQL FLOAT', '{"f":0.10000000149011612}', { f: 0.10000000149011612 }],
    ['exponents with many digits', '[1.2345678901234567e-17,9.007199254740993E+300,5e17]', [1.2345678901234567e-17, 9.007199254740993e300, 5e17]],
    ['a string of digits', '{"s":"12345678901234567890"}', { s: '12345678901234567890' }],
    ['digits after an escaped quote in a string', '{"s":"a\\"12345678901234567890\\\\","n":1.5}', { s: 'a"12345678901234567890\\', n: 1.5 }],
    ['safe integers', '[-5,0,9007199254740991]', [-5, 0, 9007199254740991]],
    ['decimals a number writes the same', '{"a":1250.5,"b":-0.25}', { a: 1250.5, b: -0.25 }],
  ])('reads %s as JSON does', (_what, text, value) => {
    expect(parseExact(text)).toEqual(value)
  })

  it('keeps integers beyond 2^53 and decimals of a fixed scale exact, and writes them back as they came', () => {
    const text =
      '{"path":"c:\\\\","id":12345678901234567890,"neg":-9223372036854775807,"f":0.30000000000000004,"amount":1250.50,"whole":300.00,"long":-0.1000000000000000000001,"zero":-0}'
    const value = parseExact(text) as Record<string, unknown>
    expect(String(value.zero)).toBe('-0')
    expect(value.id).toEqual(new ExactNumber('12345678901234567890'))
    expect(value.neg).toEqual(new ExactNumber('-9223372036854775807'))
    expect(value.amount).toEqual(new ExactNumber('1250.50'))
    expect(String(value.whole)).toBe('300.00')
    expect(value.long).toEqual(new ExactNumber('-0.1000000000000000000001'))
    expect(stringifyExact(value)).toBe(text)
  })
})
