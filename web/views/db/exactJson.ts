// JSON that keeps integers beyond 2^53 exact. Database answers may hold bigint ids: parsing
// them as numbers rounds them, so exports would lie and edits would miss their row. Such an
// integer becomes an `ExactInt` holding its digits; writing one back emits the same digits as
// a JSON number.

export class ExactInt {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text
  }
}

function nonce(): string {
  return `\u0001${Math.random().toString(36).slice(2)}${Date.now().toString(36)}:`
}

// A string token, or a whole integer token: not part of a fraction or an exponent, so neither
// preceded by a point, an exponent mark, its sign or a digit, nor followed by a point or exponent.
const TOKENS = /"(?:[^"\\]|\\.)*"|(?<![\d.eE+-])-?\d+(?![.eE\d])/g

export function parseExact(text: string): unknown {
  const mark = nonce()
  let marked = false
  const rewritten = text.replace(TOKENS, (token) => {
    if (token.startsWith('"') || Number.isSafeInteger(Number(token))) return token
    marked = true
    return JSON.stringify(mark + token)
  })
  if (!marked) return JSON.parse(text)
  return JSON.parse(rewritten, (_key, value) =>
    typeof value === 'string' && value.startsWith(mark) ? new ExactInt(value.slice(mark.length)) : value,
  )
}

export function stringifyExact(value: unknown): string {
  const mark = nonce()
  let marked = false
  const text = JSON.stringify(value, (_key, item) => {
    if (item instanceof ExactInt) {
      marked = true
      return mark + item.text
    }
    return item
  })
  if (!marked) return text
  const quotedMark = JSON.stringify(mark).slice(1, -1)
  return text.replace(new RegExp(`"${quotedMark.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}(-?\\d+)"`, 'g'), '$1')
}
