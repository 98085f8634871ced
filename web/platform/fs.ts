// Local files for the page (plug-in "fs"): downloads and exports written to disk, files read
// for an import. The shell admits only the user's folders and what the user picked in a dialog;
// anything else fails with "forbidden path: {path}".
import { invoke } from './ipc'

type Bytes = Uint8Array | ArrayBuffer

export interface OpenOptions {
  read?: boolean
  write?: boolean
  append?: boolean
  create?: boolean
  createNew?: boolean
  truncate?: boolean
}

/** An open file. Close it when done; writes after `close` fail. */
export interface FileHandle {
  /** Writes all of `bytes` at the current position; answers how many were written. */
  write(bytes: Bytes): Promise<number>
  close(): Promise<void>
}

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path })
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, recursive: options.recursive ?? false })
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  const rid = await invoke<number>('plugin:fs|open', { path, ...options })
  return {
    write: (bytes) => invoke<number>('plugin:fs|write', bytes, { headers: { 'x-fs-rid': String(rid) } }),
    close: async () => {
      await invoke('plugin:resources|close', { rid })
    },
  }
}

/** Creates or replaces the file at `path` with `bytes`, as one step. */
export async function writeFile(path: string, bytes: Bytes): Promise<void> {
  await invoke('plugin:fs|write_file', bytes, { headers: { 'x-fs-path': encodeURIComponent(path) } })
}

/** The file's contents as UTF-8 text. */
export function readTextFile(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path })
}

/** Removes a file, a link or an empty folder; with `recursive` also a folder and all below it
 * (links met on the way are removed, never followed). */
export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|remove', { path, recursive: options.recursive ?? false })
}
