// The terminal panes' calls of the SSH commands and their two events.
import { invoke, listen, type UnlistenFn } from '@/platform'
import { connectArgs, type SshConnectSpec } from './sftpApi'

export interface SshOutput {
  session_id: string
  data: number[]
}

export const sshApi = {
  connect: (id: string, spec: SshConnectSpec, cols: number, rows: number) =>
    invoke<null>('ssh_connect', { sessionId: id, ...connectArgs(spec), cols, rows }),
  write: (id: string, data: string) => invoke<null>('ssh_write', { sessionId: id, data }),
  /** Raw bytes, for what the terminal reports that is not text (mouse reports in its default encoding). */
  writeBytes: (id: string, bytes: number[]) => invoke<null>('ssh_write', { sessionId: id, bytes }),
  /** The terminal has drawn the first `bytes` bytes of the session's output. */
  outputSeen: (id: string, bytes: number) => invoke<null>('ssh_output_seen', { sessionId: id, bytes }),
  resize: (id: string, cols: number, rows: number) => invoke<null>('ssh_resize', { sessionId: id, cols, rows }),
  close: (id: string) => invoke<null>('ssh_close', { sessionId: id }),
  readKeyFile: (path: string) => invoke<string>('ssh_read_key_file', { path }),
  // Output of one session only, as bytes.
  onOutput: (id: string, handler: (bytes: Uint8Array) => void): Promise<UnlistenFn> =>
    listen<SshOutput>('ssh://output', (event) => {
      if (event.payload.session_id === id) handler(Uint8Array.from(event.payload.data))
    }),
  onClosed: (id: string, handler: () => void): Promise<UnlistenFn> =>
    listen<string>('ssh://closed', (event) => {
      if (event.payload === id) handler()
    }),
}
