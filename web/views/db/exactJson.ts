// JSON that keeps numbers exactly as the database wrote them. Database answers may hold bigint
// ids, which a JavaScript number rounds (exports would lie and edits would miss their row), and
// decimals of a fixed scale, which it shortens (numeric(10,2) 1250.50 would read 1250.5). Such a
// number becomes an `ExactNumber` holding its digits; writing one back emits the same digits as a
// JSON number.

export class ExactNumber {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text
  }
}

function nonce(): string {
  return `\u0001${Math.random().toString(36).slice(2)}${Date.now().toString(36)}:`
}

const EXACT_DIGITS = '-?\\d+(?:\\.\\d+)?'

/** Whether a JavaScript number writes the token's digits back unchanged (-0 it writes as 0). */
function numberKeepsDigits(token: string): boolean {
  const value = Number(token)
  return token.includes('.') ? String(value) === token : Number.isSafeInteger(value) && !Object.is(value, -0)
}

const QUOTE = 0x22
const BACKSLASH = 0x5c
const MINUS = 0x2d
const DOT = 0x2e
const isDigit = (code: number) => code >= 0x30 && code <= 0x39
const isExponentPart = (code: number) => isDigit(code) || code === 0x65 || code === 0x45 || code === 0x2b || code === MINUS

/** The index of the quote that closes the string opened at `open` (the text's length if none). */
function stringEnd(text: string, open: number): number {
  let close = text.indexOf('"', open + 1)
  for (;;) {
    if (close < 0) return text.length
    let backslashes = 0
    while (text.charCodeAt(close - 1 - backslashes) === BACKSLASH) backslashes++
    if (backslashes % 2 === 0) return close
    close = text.indexOf('"', close + 1)
  }
}

/**
 * The [start, end) of every number token outside strings that a JavaScript number would not write
 * back unchanged: a whole number or a decimal fraction (numbers with an exponent are read as JSON
 * reads them). One pass over the text that jumps over strings whole and looks at the digits of
 * short whole numbers only once, so a big answer without such numbers costs next to nothing.
 */
function inexactNumbers(text: string): [number, number][] {
  const found: [number, number][] = []
  const length = text.length
  for (let at = 0; at < length; at++) {
    const code = text.charCodeAt(at)
    if (code === QUOTE) at = stringEnd(text, at)
    else if (isDigit(code) || code === MINUS) {
      const start = at
      let end = at + 1
      while (end < length && isDigit(text.charCodeAt(end))) end++
      const fraction = text.charCodeAt(end) === DOT
      if (fraction) for (end++; end < length && isDigit(text.charCodeAt(end)); ) end++
      let exponent = false
      while (end < length && isExponentPart(text.charCodeAt(end))) {
        exponent = true
        end++
      }
      // Up to 15 digits always come back the same, but for -0; anything longer, or a decimal, is
      // checked.
      const short = !fraction && end - start <= 15 && !(code === MINUS && text.charCodeAt(start + 1) === 0x30)
      if (!exponent && !short && !numberKeepsDigits(text.slice(start, end))) found.push([start, end])
      at = end - 1
    }
  }
  return found
}

export function parseExact(text: string): unknown {
  const inexact = inexactNumbers(text)
  if (!inexact.length) return JSON.parse(text)
  const mark = nonce()
  const parts: string[] = []
  let from = 0
  for (const [start, end] of inexact) {
    parts.push(text.slice(from, start), JSON.stringify(mark + text.slice(start, end)))
    from = end
  }
  parts.push(text.slice(from))
  return JSON.parse(parts.join(''), (_key, value) =>
    typeof value === 'string' && value.startsWith(mark) ? new ExactNumber(value.slice(mark.length)) : value,
  )
}

export function stringifyExact(value: unknown): string {
  const mark = nonce()
  let marked = false
  const text = JSON.stringify(value, (_key, item) => {
    if (item instanceof ExactNumber) {
      marked = true
      return mark + item.text
    }
    return item
  })
  if (!marked) return text
  const quotedMark = JSON.stringify(mark).slice(1, -1)
  return text.replace(new RegExp(`"${quotedMark.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}(${EXACT_DIGITS})"`, 'g'), '$1')
}
