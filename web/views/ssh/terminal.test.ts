import { describe, expect, it } from 'vitest'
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
