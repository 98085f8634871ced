// Every text colour of the theme is readable on every background it is drawn on: WCAG AA asks a
// contrast of at least 4.5:1 for body text.
import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8')
const styles = read('./styles.css')

const tokens = Object.fromEntries([...styles.matchAll(/--([a-z-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map(([, name, hex]) => [name, hex]))

function luminance(hex: string): number {
  const channel = (at: number) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5)
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (light + 0.05) / (dark + 0.05)
}

const TEXTS = ['text-primary', 'text-secondary', 'text-muted', 'accent', 'success', 'warning', 'danger', 'info']
const BACKGROUNDS = ['bg-base', 'bg-surface', 'bg-elevated']

describe('the theme’s text colours', () => {
  it.each(TEXTS.flatMap((text) => BACKGROUNDS.map((background) => [text, background])))('%s on %s reaches 4.5:1', (text, background) => {
    expect(tokens[text], text).toBeDefined()
    expect(tokens[background], background).toBeDefined()
    expect(contrast(tokens[text], tokens[background])).toBeGreaterThanOrEqual(4.5)
  })
})
