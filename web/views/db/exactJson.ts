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

// A string token, or a whole number token without an exponent (an integer or a decimal fraction):
// neither preceded by a point, an exponent mark, its sign or a digit, nor followed by a point,
// exponent or digit.
const TOKENS = /"(?:[^"\\]|\\.)*"|(?<![\d.eE+-])-?\d+(?:\.\d+)?(?![.eE\d])/g
const EXACT_DIGITS = '-?\\d+(?:\\.\\d+)?'

/** Whether a JavaScript number writes the token's digits back unchanged. */
function numberKeepsDigits(token: string): boolean {
  const value = Number(token)
  return token.includes('.') ? String(value) === token : Number.isSafeInteger(value)
}

export function parseExact(text: string): unknown {
  const mark = nonce()
  let marked = false
  const rewritten = text.replace(TOKENS, (token) => {
    if (token.startsWith('"') || numberKeepsDigits(token)) return token
    marked = true
    return JSON.stringify(mark + token)
  })
  if (!marked) return JSON.parse(text)
  return JSON.parse(rewritten, (_key, value) =>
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
