// The page's wrapper of the SFTP commands: each member is one back-end call that resolves with
// its answer or rejects with its error text.
import { invoke } from '@/platform'

// What a pane knows of its host: enough to open a connection of its own.
export interface SshConnectSpec {
  host: string
  port: number | string
  username: string
  password?: string | null
  privateKey?: string | null
}

export interface FileEntry {
  name: string
  is_dir: boolean
  size: number
  mtime: number
  permissions: number
}

// The port as a number; 22 when it is 0 or not a number.
export function specPort(port: SshConnectSpec['port']): number {
  const n = typeof port === 'number' ? port : Number(port)
  return Number.isFinite(n) && n !== 0 ? n : 22
}

const orNull = (text: string | null | undefined): string | null => (text ? text : null)

export function connectArgs(spec: SshConnectSpec) {
  return {
    host: spec.host,
    port: specPort(spec.port),
    username: spec.username,
    password: orNull(spec.password),
    privateKey: orNull(spec.privateKey),
  }
}

export const sftpApi = {
  connect: (id: string, spec: SshConnectSpec) =>
    invoke<null>('sftp_connect', { sessionId: id, ...connectArgs(spec) }),
  realpath: (id: string, path: string) => invoke<string>('sftp_realpath', { sessionId: id, path }),
  list: (id: string, path: string) => invoke<FileEntry[]>('sftp_list', { sessionId: id, path }),
  /** Answers where the file went: `localPath`, or its first free numbered form beside a file there. */
  download: (id: string, remotePath: string, localPath: string) =>
    invoke<string>('sftp_download', { sessionId: id, remotePath, localPath }),
  upload: (id: string, localPath: string, remotePath: string) =>
    invoke<null>('sftp_upload', { sessionId: id, localPath, remotePath }),
  mkdir: (id: string, path: string) => invoke<null>('sftp_mkdir', { sessionId: id, path }),
  remove: (id: string, path: string, isDir: boolean) =>
    invoke<null>('sftp_remove', { sessionId: id, path, isDir }),
  rename: (id: string, from: string, to: string) => invoke<null>('sftp_rename', { sessionId: id, from, to }),
  close: (id: string) => invoke<null>('sftp_close', { sessionId: id }),
}
