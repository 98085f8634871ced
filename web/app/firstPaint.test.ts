// The window shows the page's background from its first frame: the shell paints it before the
// page loads, and index.html carries it inline before the style sheet arrives. All three must be
// the one colour of the style sheet, or the start flashes another one.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8')
const base = /--bg-base:\s*(#[0-9a-f]{6})/i.exec(read('./styles.css'))?.[1]

describe('the first frame', () => {
  it.each([
    ['the page\'s html element', /<html[^>]*style="background: (#[0-9a-f]{6})"/i, '../index.html'],
    ['the page\'s body', /<body[^>]*style="[^"]*background: (#[0-9a-f]{6})"/i, '../index.html'],
    ['the shell\'s window and view', /\.background = "(#[0-9a-f]{6})"/i, '../../config/shell_config.h'],
  ])('%s paint the style sheet\'s background', (_, pattern, file) => {
    expect(base).toBeTruthy()
    expect(pattern.exec(read(file))?.[1]?.toLowerCase()).toBe(base?.toLowerCase())
  })
})
