// The theme carries the tokens of only the kit's parts the page uses: a component or directive
// used without its tokens would be drawn with undefined colours and sizes.
import { describe, expect, it } from 'vitest'
import { OrvanePreset } from './theme'

const sources = import.meta.glob<string>(['/**/*.vue', '/**/*.ts', '!/**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

// "primevue/<part>" in an import, the set-up module aside.
const KIT_PART = /from\s+['"]primevue\/([a-z]+)['"]/g

describe('theme', () => {
  it('holds the tokens of every part of the kit the page imports', () => {
    const parts = new Set(
      Object.values(sources).flatMap((text) => [...text.matchAll(KIT_PART)].map((m) => m[1])),
    )
    parts.delete('config')
    expect(parts.has('tooltip')).toBe(true)
    const themed = Object.keys((OrvanePreset as { components?: object }).components ?? {})
    expect([...parts].filter((part) => !themed.includes(part))).toEqual([])
  })
})
