// The user's download folder and path texts (plug-in "path").
import { invoke } from './ipc'

/** The user's download folder, as the desktop names it. */
export function downloadDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'Download' })
}

/** The parts joined with "/" and normalised ("." and ".." resolved, no trailing slash). */
export function join(...parts: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths: parts })
}

/** The folder part of a path: "/a/b.txt" → "/a". */
export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path })
}
