import { describe, expect, it } from 'vitest'
import { ExactInt, parseExact, stringifyExact } from './exactJson'

describe('parseExact', () => {
  it.each([
    ['a sum of doubles', '{"f":0.30000000000000004}', { f: 0.30000000000000004 }],
    ['random()', '[0.8444218515250481]', [0.8444218515250481]],
    ['a MySQL FLOAT', '{"f":0.10000000149011612}', { f: 0.10000000149011612 }],
    ['exponents with many digits', '[1.2345678901234567e-17,9.007199254740993E+300,5e17]', [1.2345678901234567e-17, 9.007199254740993e300, 5e17]],
    ['a string of digits', '{"s":"12345678901234567890"}', { s: '12345678901234567890' }],
    ['safe integers', '[-5,0,9007199254740991]', [-5, 0, 9007199254740991]],
  ])('reads %s as JSON does', (_what, text, value) => {
    expect(parseExact(text)).toEqual(value)
  })

  it('keeps whole integers beyond 2^53 exact, and writes them back as they came', () => {
    const text = '{"id":12345678901234567890,"neg":-9223372036854775807,"f":0.30000000000000004}'
    const value = parseExact(text) as Record<string, unknown>
    expect(value.id).toEqual(new ExactInt('12345678901234567890'))
    expect(value.neg).toEqual(new ExactInt('-9223372036854775807'))
    expect(stringifyExact(value)).toBe(text)
  })
})
