import { describe, expect, it } from 'vitest'
import { ExactNumber, parseExact } from './exactJson'
import { readQueryAnswer } from './queryAnswer'

const bytesOf = (text: string) => new TextEncoder().encode(text)
const answerOf = (rows: string, columns = '["a"]') => `{"columns":${columns},"rows":${rows},"affected":null,"total":null}`

describe('readQueryAnswer', () => {
  // Each answer reads as the whole text parsed at once would: the same members, the same rows.
  it.each([
    ['no rows', answerOf('[]', '[]')],
    ['no rows, spaced', '{ "columns" : [ ] , "rows" : [ ] , "affected" : 4 , "total" : null }'],
    ['rows spread over lines', answerOf('[\n  {"a":1} ,\n\t{"a":2}\r\n]')],
    ['escaped quotes', answerOf(String.raw`[{"a":"x\"y"},{"a":"\""},{"a":"\"]}"}]`)],
    ['backslashes before a closing quote', answerOf(String.raw`[{"a":"c:\\"},{"a":"\\\""},{"a":"\\\\"}]`)],
    ['brackets and "rows" inside strings', answerOf(String.raw`[{"a":"],\"rows\":[1]}"},{"a":"{[\"rows\"]}"}]`, '["a","],\\"rows\\":["]')],
    ['a column named rows', answerOf('[{"rows":[1,2]},{"rows":"rows"}]', '["rows"]')],
    ['nested JSON values in cells', answerOf('[{"j":{"a":[1,{"b":"]}"}],"c":{}},"k":[[],[[2]]]},{"j":null,"k":[]}]', '["j","k"]')],
    ['rows that could not be read, and other values', answerOf('[null,{"a":true},{"a":false},{"a":-1.5e3}]')],
    ['non-ASCII text and escapes', answerOf('[{"a":"satır ığüşöç"},{"a":"😀 ∑"},{"a":"\\u00e7\\ud83d\\ude00"}]')],
    ['members in another order', '{"rows":[{"a":1}],"total":250,"affected":null,"columns":["a"]}'],
  ])('reads %s as the parsed text', (_what, text) => {
    const answer = readQueryAnswer(bytesOf(text))
    const whole = parseExact(text) as { columns: string[]; rows: unknown[]; affected: unknown; total: unknown }
    expect({ columns: answer.columns, affected: answer.affected, total: answer.total }).toEqual({
      columns: whole.columns,
      affected: whole.affected,
      total: whole.total,
    })
    expect(answer.rows.length).toBe(whole.rows.length)
    expect(whole.rows.map((_row, index) => answer.rows.at(index))).toEqual(whole.rows)
    expect([...answer.rows]).toEqual(whole.rows)
    expect(answer.rows.at(whole.rows.length)).toBeUndefined()
    expect(answer.rows.at(-1)).toBeUndefined()
  })

  it('keeps big integers and fixed-scale decimals exact, in rows and in the other members', () => {
    const answer = readQueryAnswer(bytesOf('{"columns":["id","tutar"],"rows":[{"id":12345678901234567890,"tutar":1250.50}],"affected":null,"total":9007199254740993}'))
    expect(answer.rows.at(0)).toEqual({ id: new ExactNumber('12345678901234567890'), tutar: new ExactNumber('1250.50') })
    expect(answer.total).toEqual(new ExactNumber('9007199254740993'))
  })

  it('reads each of many rows where it stands, and gives the same row object while it is cached', () => {
    const rows = Array.from({ length: 5000 }, (_, i) => ({ id: i, ad: `satır ${i}`, j: { k: [i, '"]'] } }))
    const answer = readQueryAnswer(bytesOf(JSON.stringify({ columns: ['id', 'ad', 'j'], rows, affected: null, total: null })))
    expect(answer.rows.length).toBe(5000)
    for (const index of [0, 1, 255, 256, 2500, 4999]) expect(answer.rows.at(index)).toEqual(rows[index])
    expect(answer.rows.at(4999)).toBe(answer.rows.at(4999))
  })

  it.each([
    ['an empty body', ''],
    ['no rows member', '{"columns":[],"affected":null,"total":null}'],
    ['rows that are not an array', '{"columns":[],"rows":null,"affected":null,"total":null}'],
    ['an unterminated string', answerOf('[{"a":"abc}]')],
    ['an unclosed row', answerOf('[{"a":[1,2}]')],
    ['a missing comma between rows', answerOf('[{"a":1} {"a":2}]')],
    ['text after the answer', answerOf('[]') + 'x'],
    ['a cut answer', answerOf('[{"a":1}]').slice(0, 30)],
    ['a broken member after the rows', '{"columns":["a"],"rows":[],"affected":nul,"total":null}'],
  ])('refuses %s', (_what, text) => {
    expect(() => readQueryAnswer(bytesOf(text))).toThrow(SyntaxError)
  })
})
