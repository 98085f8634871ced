// What a terminal pane reads from the shell and writes to it, apart from plain bytes.

/** The directory of an OSC 7 report (file://host/path), percent-decoded; null when it is not one. */
export function osc7Path(payload: string): string | null {
  const match = /^file:\/\/[^/]*(\/.*)$/.exec(payload)
  if (!match) return null
  try {
    return decodeURIComponent(match[1])
  } catch {
    return match[1]
  }
}

/**
 * Makes the remote shell report host and working directory after every prompt. The leading space
 * keeps the line out of the shell's history; \033 and \007 are left for the remote printf.
 */
export const PROMPT_HOOK_LINE = ` export PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'\n`

/** Only web pages leave the terminal for the system's browser; other schemes are dropped. */
export function isOpenableLink(uri: string): boolean {
  try {
    const url = new URL(uri)
    return url.protocol === 'http:' || url.protocol === 'https:'
  } catch {
    return false
  }
}

type ChordKeys = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>

/**
 * Ctrl+Shift+C and Ctrl+Insert, the keys that copy a terminal's selection in desktop terminals;
 * Ctrl+C stays the interrupt. The letter is read from the layout, or from the key's place when
 * the layout's letter is not Latin (as a desktop terminal's shortcuts do).
 */
export function isCopyChord(event: ChordKeys): boolean {
  if (!event.ctrlKey || event.altKey || event.metaKey) return false
  if (event.key === 'Insert') return !event.shiftKey
  if (!event.shiftKey) return false
  return /^[a-z]$/i.test(event.key) ? event.key.toLowerCase() === 'c' : event.code === 'KeyC'
}

export function paneTitle(spec: { name?: string | null; username: string; host: string }): string {
  return spec.name ? spec.name : `${spec.username}@${spec.host}`
}

export const SGR = {
  ok: (text: string) => `\x1b[1;32m${text}\x1b[0m`,
  fail: (text: string) => `\x1b[1;31m${text}\x1b[0m`,
  note: (text: string) => `\x1b[1;33m${text}\x1b[0m`,
}
export const CLOSED_LINE = `\r\n${SGR.note('— Bağlantı kapandı —')}`

interface OscParser {
  parser: { registerOscHandler(ident: number, callback: (data: string) => boolean): { dispose(): void } }
}

/** Reports each OSC 7 directory to `onPath`; the sequence is consumed whether or not it parses. */
export function watchWorkingDirectory(terminal: OscParser, onPath: (path: string) => void) {
  return terminal.parser.registerOscHandler(7, (data) => {
    const path = osc7Path(data)
    if (path !== null) onPath(path)
    return true
  })
}
