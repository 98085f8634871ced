// Reads a query answer ({"columns", "rows", "affected", "total"}) from its bytes without making
// its rows. One pass records where each row of "rows" starts and ends (strings and escapes
// respected); the answer's other members are parsed as usual, and each row is decoded and parsed
// (numbers kept exact) when something asks for it. A million rows then cost the answer's bytes
// and two offsets per row, not a million objects and a text twice the answer's size.
import { markRaw } from 'vue'
import type { RowSource } from '@/shared/ui/rowSource'
import type { QueryResult, ResultRow } from './databaseApi'
import { parseExact } from './exactJson'

const QUOTE = 0x22
const BACKSLASH = 0x5c
const COMMA = 0x2c
const COLON = 0x3a
const OPEN_BRACE = 0x7b
const CLOSE_BRACE = 0x7d
const OPEN_BRACKET = 0x5b
const CLOSE_BRACKET = 0x5d
const ROWS_KEY = [QUOTE, 0x72, 0x6f, 0x77, 0x73, QUOTE] // "rows"

const decoder = new TextDecoder()

function invalid(what: string, at: number): never {
  throw new SyntaxError(`query answer: ${what} at byte ${at}`)
}

const isSpace = (code: number) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09

function skipSpace(bytes: Uint8Array, at: number): number {
  while (at < bytes.length && isSpace(bytes[at])) at++
  return at
}

function expectByte(bytes: Uint8Array, at: number, code: number, what: string): void {
  if (bytes[at] !== code) invalid(`${what} expected`, at)
}

/** The index just past the quote that closes the string opened at `open`. */
function stringEnd(bytes: Uint8Array, open: number): number {
  for (let at = open + 1; at < bytes.length; at++) {
    const code = bytes[at]
    if (code === BACKSLASH) at++
    else if (code === QUOTE) return at + 1
  }
  return invalid('unterminated string', open)
}

/** The index just past the JSON value that starts at `start`. */
function valueEnd(bytes: Uint8Array, start: number): number {
  const first = bytes[start]
  if (first === QUOTE) return stringEnd(bytes, start)
  if (first === OPEN_BRACE || first === OPEN_BRACKET) {
    let depth = 0
    for (let at = start; at < bytes.length; at++) {
      const code = bytes[at]
      if (code === QUOTE) at = stringEnd(bytes, at) - 1
      else if (code === OPEN_BRACE || code === OPEN_BRACKET) depth++
      else if ((code === CLOSE_BRACE || code === CLOSE_BRACKET) && --depth === 0) return at + 1
    }
    return invalid('unclosed object or array', start)
  }
  // A number or a literal: up to the next separator.
  let at = start
  while (at < bytes.length) {
    const code = bytes[at]
    if (code === COMMA || code === CLOSE_BRACE || code === CLOSE_BRACKET || isSpace(code)) break
    at++
  }
  return at > start ? at : invalid('value expected', start)
}

/** Two numbers per row: where it starts and where it ends, as byte offsets. */
type Offsets = Uint32Array | Float64Array

/** The [start, end) of every element of the array opened at `open`, and the index past it. */
function indexElements(bytes: Uint8Array, open: number): { offsets: Offsets; end: number } {
  const Store = bytes.length <= 0xffffffff ? Uint32Array : Float64Array
  let offsets: Offsets = new Store(1024)
  let count = 0
  let at = skipSpace(bytes, open + 1)
  if (bytes[at] === CLOSE_BRACKET) return { offsets: offsets.slice(0, 0), end: at + 1 }
  for (;;) {
    const end = valueEnd(bytes, at)
    if (count + 2 > offsets.length) {
      const grown = new Store(offsets.length * 2)
      grown.set(offsets)
      offsets = grown
    }
    offsets[count++] = at
    offsets[count++] = end
    at = skipSpace(bytes, end)
    if (bytes[at] === CLOSE_BRACKET) return { offsets: offsets.slice(0, count), end: at + 1 }
    expectByte(bytes, at, COMMA, '"," or "]"')
    at = skipSpace(bytes, at + 1)
  }
}

function isRowsKey(bytes: Uint8Array, start: number, end: number): boolean {
  return end - start === ROWS_KEY.length && ROWS_KEY.every((code, i) => bytes[start + i] === code)
}

/** Where the top-level member "rows" holds its array: the array's [start, end) and its elements. */
function locateRows(bytes: Uint8Array): { start: number; end: number; offsets: Offsets } {
  let found: { start: number; end: number; offsets: Offsets } | null = null
  let at = skipSpace(bytes, 0)
  expectByte(bytes, at, OPEN_BRACE, '"{"')
  at = skipSpace(bytes, at + 1)
  if (bytes[at] !== CLOSE_BRACE) {
    for (;;) {
      expectByte(bytes, at, QUOTE, 'a member name')
      const keyEnd = stringEnd(bytes, at)
      const rows = isRowsKey(bytes, at, keyEnd)
      at = skipSpace(bytes, keyEnd)
      expectByte(bytes, at, COLON, '":"')
      at = skipSpace(bytes, at + 1)
      if (rows && bytes[at] === OPEN_BRACKET) {
        const { offsets, end } = indexElements(bytes, at)
        // As JSON.parse does, a member named twice takes its last value.
        found = { start: at, end, offsets }
        at = end
      } else at = valueEnd(bytes, at)
      at = skipSpace(bytes, at)
      if (bytes[at] === CLOSE_BRACE) break
      expectByte(bytes, at, COMMA, '"," or "}"')
      at = skipSpace(bytes, at + 1)
    }
  }
  if (skipSpace(bytes, at + 1) !== bytes.length) invalid('text after the answer', at + 1)
  return found ?? invalid('no "rows" array', 0)
}

/** Rows kept as the answer's bytes; a row is made when asked for, the last few asked kept. */
class AnswerRows implements RowSource<ResultRow> {
  private static readonly CACHE_SLOTS = 256
  // A row sits in slot index % CACHE_SLOTS: the rows on screen are consecutive, so they never
  // push each other out.
  private readonly cachedIndex = new Float64Array(AnswerRows.CACHE_SLOTS).fill(-1)
  private readonly cachedRow: ResultRow[] = new Array(AnswerRows.CACHE_SLOTS)

  constructor(
    private readonly bytes: Uint8Array,
    private readonly offsets: Offsets,
  ) {}

  get length(): number {
    return this.offsets.length / 2
  }

  at(index: number): ResultRow | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.length) return undefined
    const slot = index % AnswerRows.CACHE_SLOTS
    if (this.cachedIndex[slot] !== index) {
      this.cachedRow[slot] = this.read(index)
      this.cachedIndex[slot] = index
    }
    return this.cachedRow[slot]
  }

  *[Symbol.iterator](): Iterator<ResultRow> {
    // A pass over every row (an export) reads each once and leaves the rows on screen cached.
    for (let index = 0; index < this.length; index++) yield this.read(index)
  }

  private read(index: number): ResultRow {
    const text = decoder.decode(this.bytes.subarray(this.offsets[2 * index], this.offsets[2 * index + 1]))
    try {
      return parseExact(text) as ResultRow
    } catch {
      // The bytes are a whole JSON value by their brackets and quotes but not readable JSON: the
      // row shows as one that could not be read, as the server's unreadable rows do.
      return null
    }
  }
}

/** The answer in `bytes`, its rows read on demand. Throws a SyntaxError for a malformed answer. */
export function readQueryAnswer(bytes: Uint8Array): QueryResult {
  const rows = locateRows(bytes)
  const rest = decoder.decode(bytes.subarray(0, rows.start)) + '[]' + decoder.decode(bytes.subarray(rows.end))
  const answer = parseExact(rest) as QueryResult
  // Never made reactive, even if held in a reactive object: every cell read would be tracked.
  answer.rows = markRaw(new AnswerRows(bytes, rows.offsets))
  return answer
}
