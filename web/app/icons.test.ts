// Every icon class the page names must exist in the installed icon font: a missing one draws an
// empty button.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>(['/**/*.vue', '/**/*.ts', '!/**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

// The test runner's root is the repository's.
const fontCss = readFileSync('node_modules/primeicons/primeicons.css', 'utf8')

// "pi-…" as a class of its own, not the tail of another word ("gm-api-url").
const ICON_CLASS = /(?<![\w-])pi-[a-z0-9]+(?:-[a-z0-9]+)*/g

function iconClassesIn(text: string): Set<string> {
  return new Set(text.match(ICON_CLASS) ?? [])
}

describe('icon classes', () => {
  it('finds icon classes in markup and scripts, not inside other names', () => {
    expect([...iconClassesIn(`<i class="pi pi-microphone" /> :class="x ? 'pi pi-spin pi-spinner' : ''" data-test="gm-api-url"`)]).toEqual([
      'pi-microphone',
      'pi-spin',
      'pi-spinner',
    ])
  })

  it('names only icons that the font has', () => {
    const known = iconClassesIn(fontCss)
    expect(known.has('pi-microphone')).toBe(true)
    const missing = Object.entries(sources).flatMap(([file, text]) =>
      [...iconClassesIn(text)].filter((name) => !known.has(name)).map((name) => `${file}: ${name}`),
    )
    expect(missing).toEqual([])
  })
})
