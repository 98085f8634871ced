// A stored text and what a text area shows of it. A text area keeps every character but one: it
// turns each CR, alone or before an LF, into an LF. A text whose breaks are all CRLF is shown with
// LFs and written back with CRLFs, as an editor keeps a file's line endings; a lone CR, or LF
// beside CRLF, cannot be shown so that it comes back the same.

/** How a text breaks its lines: not at all, with LF, with CRLF, or in a mix a text area cannot hold. */
export type LineBreaks = 'none' | 'lf' | 'crlf' | 'mixed'

export function lineBreaksOf(text: string): LineBreaks {
  const crlf = text.split('\r\n').length - 1
  const cr = text.split('\r').length - 1
  const lf = text.split('\n').length - 1
  if (cr === 0) return lf ? 'lf' : 'none'
  return cr === crlf && lf === crlf ? 'crlf' : 'mixed'
}

/** The text as a text area holds it: CRLF as LF. */
export function shownText(stored: string, breaks: LineBreaks): string {
  return breaks === 'crlf' ? stored.replaceAll('\r\n', '\n') : stored
}

/** The stored text of what a text area shows, its line breaks in the text's own form. */
export function storedText(shown: string, breaks: LineBreaks): string {
  return breaks === 'crlf' ? shown.replaceAll('\n', '\r\n') : shown
}

/** Line breaks of pasted text in the one form a text area holds. */
export const asShownBreaks = (text: string) => text.replace(/\r\n?/g, '\n')

export const hasLineBreak = (text: string) => /[\r\n]/.test(text)

export const MIXED_BREAKS_NOTE =
  'Bu değerdeki satır başı (CR) karakterleri burada olduğu gibi gösterilemez: alan salt okunur, değer değişmeden kalır.'
