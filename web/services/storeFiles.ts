// The shell's key-value store files (auth.json, modules.json …), each opened once per page on
// first use and then kept.
import { shellModule, type ShellStoreFile } from '@/platform/shellBridge'

const openFiles = new Map<string, Promise<ShellStoreFile>>()

export function openStoreFile(file: string): Promise<ShellStoreFile> {
  let opened = openFiles.get(file)
  if (!opened) {
    opened = shellModule('store').then((store) => store.load(file))
    // A failed open is retried on the next use instead of being remembered.
    opened.catch(() => openFiles.delete(file))
    openFiles.set(file, opened)
  }
  return opened
}
