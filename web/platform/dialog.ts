// The system's file choosers and message box (plug-in "dialog"). What the user picks becomes
// readable and writable for the page for the rest of the run.
import { invoke, isShell } from './ipc'

export interface DialogFilter {
  name: string
  /** Extensions without the dot, e.g. ["zip", "gz"]. */
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  filters?: DialogFilter[]
  /** Several files may be picked; the answer is then a list. */
  multiple?: boolean
  /** Pick a folder instead of files. */
  directory?: boolean
  /** With `directory`: everything below the folder becomes accessible, not only its entries. */
  recursive?: boolean
  defaultPath?: string
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

/** The picked path, the picked paths when `multiple`, or null when the user cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { ...options })
}

/** The path to write to, or null when the user cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options })
}

/** Shows `text` in a message box and resolves once it is closed (the browser's alert outside the app). */
export async function message(text: string, options: { title?: string } = {}): Promise<void> {
  if (!isShell()) {
    window.alert(text)
    return
  }
  await invoke('plugin:dialog|message', { message: text, title: options.title })
}
