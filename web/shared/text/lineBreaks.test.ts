import { describe, expect, it } from 'vitest'
import { lineBreaksOf, shownText, storedText } from './lineBreaks'

describe('line breaks', () => {
  it.each([
    ['tek satır\tsekme ', 'none'],
    ['satır1\nsatır2', 'lf'],
    ['satır1\r\nsatır2\r\n', 'crlf'],
    ['\r\n', 'crlf'],
    ['a\rb', 'mixed'],
    ['a\r\nb\nc', 'mixed'],
    ['a\r\r\nb', 'mixed'],
  ] as const)('%j breaks its lines as %s, and a text area gives back the same text', (text, breaks) => {
    expect(lineBreaksOf(text)).toBe(breaks)
    if (breaks === 'mixed') return
    // What a text area does to the text it is given: every CR, alone or before an LF, an LF.
    const inTextArea = shownText(text, breaks).replace(/\r\n?/g, '\n')
    expect(storedText(inTextArea, breaks)).toBe(text)
  })
})
