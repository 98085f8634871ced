// One pane's terminal session: connects at most once, shows its output and ends with the pane.
import type { UnlistenFn } from '@/platform'
import { sshApi } from './sshApi'
import type { SshConnectSpec } from './sftpApi'
import { CLOSED_LINE, paneTitle, PROMPT_HOOK_LINE, SGR } from './terminalRules'

export type PaneStatus = 'empty' | 'connecting' | 'connected' | 'error' | 'closed'

export interface PaneSpec extends SshConnectSpec {
  name?: string | null
}

export interface PaneTerminal {
  cols: number
  rows: number
  /** `drawn` is called once the terminal has taken the data in. */
  write(data: string | Uint8Array, drawn?: () => void): void
  focus(): void
}

export interface PaneJobs {
  start(job: { id: string; label: string; path: string; icon: string; cancel?: () => unknown; session?: boolean }): unknown
  finish(id: string): void
}

export interface PaneHooks {
  terminal: PaneTerminal
  fit: () => void
  jobs: PaneJobs
  onChange: () => void
  /** Timer for the refit after connecting; injectable for tests. */
  later?: (fn: () => void, ms: number) => unknown
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

/** The drawn output is reported in steps of this many bytes while more is coming: small beside
 *  the session's bound on undrawn output, so the session reads on while reports are under way. */
const DRAWN_REPORT_STEP = 32 * 1024

/** Input for the shell: typed text (sent as its UTF-8 bytes) or raw bytes. */
type Input = { text: string } | { bytes: number[] }

export class PaneConnection {
  status: PaneStatus = 'empty'
  title = 'Boş panel'
  sessionId: string | null = null
  private hookWritten = false
  private disposed = false
  // What is typed goes to the shell one write at a time: the back end runs calls side by side, so
  // two writes in flight could reach the session in either order. Input given meanwhile waits
  // here, in order; text typed in a row goes as one write, and so do raw bytes.
  private unsent: Input[] = []
  private sending = false
  private unlisten: UnlistenFn[] = []
  // The session reads from the server only as fast as the terminal draws, told by these counts:
  // a flood then waits on the server, where a Ctrl+C discards it, not in a queue before the
  // terminal. A report goes as soon as a step is drawn, never waiting for the answer to the one
  // before, so the session is never held up by a round trip; each carries the running count, so
  // reports that arrive out of order or are lost are made up for by the next.
  private received = 0
  private drawn = 0
  private reported = 0

  constructor(private readonly hooks: PaneHooks) {}

  private get jobId() {
    return `ssh-${this.sessionId}`
  }

  async connect(spec: PaneSpec): Promise<void> {
    if (this.status !== 'empty' || this.disposed) return
    const { terminal, fit, jobs, onChange } = this.hooks
    const later = this.hooks.later ?? ((fn, ms) => setTimeout(fn, ms))
    this.status = 'connecting'
    this.title = paneTitle(spec)
    onChange()
    fit()
    const id = crypto.randomUUID()
    // The session may end (a shell that exits at once) before `ssh_connect` answers.
    let endedEarly = false
    const listeners = await Promise.all([
      sshApi.onOutput(id, (bytes) => this.show(id, bytes)),
      sshApi.onClosed(id, () => {
        if (this.sessionId !== id) {
          if (this.status === 'connecting') endedEarly = true
          return
        }
        this.showClosed()
      }),
    ])
    if (this.disposed) {
      listeners.forEach((stop) => stop())
      return
    }
    this.unlisten = listeners
    try {
      await sshApi.connect(id, spec, terminal.cols || 80, terminal.rows || 24)
    } catch (error) {
      if (this.disposed) return
      this.status = 'error'
      terminal.write(`${SGR.fail(`✗ ${errorText(error)}`)}\r\n`)
      onChange()
      return
    }
    // The pane went away while connecting: nothing shows this session, so it ends now.
    if (this.disposed) {
      void sshApi.close(id).catch(() => undefined)
      return
    }
    if (endedEarly) {
      this.showClosed()
      return
    }
    this.sessionId = id
    this.status = 'connected'
    jobs.start({
      id: this.jobId,
      label: `SSH: ${this.title}`,
      path: '/server/ssh',
      icon: 'pi pi-code',
      cancel: () => sshApi.close(id),
      session: true,
    })
    terminal.write(`${SGR.ok(`✓ ${this.title}`)}\r\n`)
    terminal.focus()
    fit()
    onChange()
    later(() => {
      if (this.sessionId !== id) return
      fit()
      void sshApi.resize(id, terminal.cols, terminal.rows).catch(() => undefined)
    }, 80)
  }

  private show(id: string, bytes: Uint8Array) {
    this.received += bytes.length
    this.hooks.terminal.write(bytes, () => {
      this.drawn += bytes.length
      this.reportDrawn(id)
    })
  }

  // Reports in steps while output is coming, and everything once the terminal has caught up.
  private reportDrawn(id: string) {
    const unreported = this.drawn - this.reported
    if (this.disposed || unreported === 0) return
    if (unreported < DRAWN_REPORT_STEP && this.drawn < this.received) return
    this.reported = this.drawn
    void sshApi.outputSeen(id, this.drawn).catch(() => undefined)
  }

  private showClosed() {
    if (this.sessionId) this.hooks.jobs.finish(this.jobId)
    this.status = 'closed'
    this.sessionId = null
    this.hooks.terminal.write(CLOSED_LINE)
    this.hooks.onChange()
  }

  /** Text the terminal produced: keys, pastes, its answers to the program's queries. */
  input(data: string) {
    if (this.sessionId) this.send({ text: data })
  }

  /** Bytes the terminal produced that are not text, one byte per character code (0–255): the
   *  mouse reports of its default encoding, whose positions past column 95 are bytes above 127. */
  inputBinary(data: string) {
    if (!this.sessionId) return
    const bytes = new Array<number>(data.length)
    for (let at = 0; at < data.length; at++) bytes[at] = data.charCodeAt(at) & 0xff
    this.send({ bytes })
  }

  private send(input: Input) {
    const last = this.unsent.at(-1)
    if (last && 'text' in last && 'text' in input) last.text += input.text
    else if (last && 'bytes' in last && 'bytes' in input) last.bytes.push(...input.bytes)
    else this.unsent.push(input)
    if (!this.sending) void this.sendInOrder()
  }

  private async sendInOrder() {
    this.sending = true
    let next: Input | undefined
    while (this.sessionId && (next = this.unsent.shift())) {
      const id = this.sessionId
      await ('text' in next ? sshApi.write(id, next.text) : sshApi.writeBytes(id, next.bytes)).catch(() => undefined)
    }
    this.unsent = []
    this.sending = false
  }

  resized(cols: number, rows: number) {
    if (this.sessionId) void sshApi.resize(this.sessionId, cols, rows).catch(() => undefined)
  }

  /** Makes the shell report its directory; written once per pane, only while connected. */
  writePromptHook() {
    if (this.hookWritten || !this.sessionId) return
    this.hookWritten = true
    this.send({ text: PROMPT_HOOK_LINE })
  }

  dispose() {
    this.disposed = true
    if (this.sessionId) {
      this.hooks.jobs.finish(this.jobId)
      void sshApi.close(this.sessionId).catch(() => undefined)
      this.sessionId = null
    }
    this.unlisten.forEach((stop) => stop())
    this.unlisten = []
  }
}
