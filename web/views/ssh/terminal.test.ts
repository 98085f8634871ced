import { describe, expect, it } from 'vitest'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { Terminal } from '@xterm/xterm'
import { watchWorkingDirectory } from './terminalRules'

// A real terminal, not opened: its parser runs exactly as in a pane.
async function feed(text: string) {
  const terminal = new Terminal({ allowProposedApi: true })
  const paths: string[] = []
  watchWorkingDirectory(terminal, (path) => paths.push(path))
  await new Promise<void>((done) => terminal.write(text, done))
  const shown = terminal.buffer.active.getLine(0)!.translateToString(true)
  terminal.dispose()
  return { paths, shown }
}

describe('working-directory reports', () => {
  it.each([
    ['percent-encoded', '\x1b]7;file://box/home/u/%C3%A7ay%20evi\x07', ['/home/u/çay evi']],
    ['malformed escape', '\x1b]7;file://box/a%E0%A4%A\x1b\\', ['/a%E0%A4%A']],
    ['no host', '\x1b]7;file:///srv\x07', ['/srv']],
    ['not a file URL', '\x1b]7;http://x/y\x07', []],
    ['two reports', '\x1b]7;file://b/one\x07\x1b]7;file://b/two\x07', ['/one', '/two']],
  ])('%s', async (_case, sequence, paths) => {
    const result = await feed(`a${sequence}b`)
    expect(result).toEqual({ paths, shown: 'ab' })
  })
})

const require = createRequire(import.meta.url)

// The terminal as the page's build ships it: minified for the build's target, the way Vite does.
async function buildShippedTerminal(): Promise<typeof Terminal> {
  const { resolveConfig, transformWithEsbuild } = await import('vite')
  const config = await resolveConfig({ configFile: 'vite.config.ts', mode: 'production' }, 'build')
  const source = require.resolve('@xterm/xterm').replace(/xterm\.js$/, 'xterm.mjs')
  const { code } = await transformWithEsbuild(readFileSync(source, 'utf8'), source, {
    target: config.build.target || undefined,
    minify: true,
    format: 'esm',
  })
  // Inside the project, where the test runner may load modules from.
  const cache = join(dirname(source), '..', '..', '..', '.cache')
  mkdirSync(cache, { recursive: true })
  const folder = mkdtempSync(join(cache, 'shipped-xterm-'))
  try {
    writeFileSync(join(folder, 'xterm.mjs'), code)
    return ((await import(/* @vite-ignore */ join(folder, 'xterm.mjs'))) as { Terminal: typeof Terminal }).Terminal
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}

let shipped: Promise<typeof Terminal> | undefined
const shippedTerminal = () => (shipped ??= buildShippedTerminal())

describe('answers to programs that ask the terminal', () => {
  // vim and tmux ask for modes, the cursor and the terminal's identity as they start; every
  // question is answered and what comes after it is still drawn.
  it.each([
    ['a private mode (DECRQM)', '\x1b[?12$p', '\x1b[?12;1$y'],
    ['an ANSI mode (DECRQM)', '\x1b[4$p', '\x1b[4;2$y'],
    ['the cursor position', '\x1b[6n', '\x1b[1;1R'],
    ['the terminal identity', '\x1b[>c', '\x1b[>0;276;0c'],
  ])('%s', async (_case, question, answer) => {
    const Shipped = await shippedTerminal()
    const terminal = new Shipped({ allowProposedApi: true, cursorBlink: true })
    const answers: string[] = []
    terminal.onData((data) => answers.push(data))
    // A handler that throws leaves the terminal's write queue stuck: nothing after it is drawn.
    const parsed = new Promise<void>((done) => terminal.write(`${question}\x1bPzz\x1b\\after`, done))
    const stuck = new Promise<never>((_, fail) => setTimeout(() => fail(new Error('the terminal stopped parsing')), 10_000))
    await Promise.race([parsed, stuck])
    expect(answers).toEqual([answer])
    expect(terminal.buffer.active.getLine(0)!.translateToString(true)).toBe('after')
    terminal.dispose()
  })
})
