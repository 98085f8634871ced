import { describe, expect, it } from 'vitest'
import { tabSeparated } from './tabSeparated'

describe('tabSeparated', () => {
  it.each([
    ['plain cells as they are', [['a', 'b c', "it's", '']], 'a\tb c\tit\'s\t'],
    ['a tab inside a cell', [['a\tb', 'c']], '"a\tb"\tc'],
    ['a line break, Windows or Unix', [['1\r\n2'], ['3\n4']], '"1\r\n2"\n"3\n4"'],
    ['quotes doubled', [['"', 'say "hi"']], '""""\t"say ""hi"""'],
    ['a quote-free comma untouched', [['1,5']], '1,5'],
  ])('%s', (_name, rows, text) => {
    expect(tabSeparated(rows)).toBe(text)
  })
})
