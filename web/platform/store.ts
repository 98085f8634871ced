// The page's small key-value files (plug-in "store"): auth.json, modules.json,
// notifications.json, downloads.json and settings.json in the application's data folder.
// Inside the shell `load` reads the file once; `set` and `delete` change the loaded copy and
// `save` writes it back. In a plain browser the same keys live in local storage (as JSON text)
// and `save` has nothing to do.
import { invoke, isShell } from './ipc'

export interface Store {
  /** The value under `key`, or undefined when there is none. */
  get<T>(key: string): Promise<T | undefined>
  set(key: string, value: unknown): Promise<void>
  /** Removes `key`; answers whether it was there. */
  delete(key: string): Promise<boolean>
  save(): Promise<void>
}

class ShellStore implements Store {
  constructor(private readonly file: string) {}

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { path: this.file, key })
    return exists ? value : undefined
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { path: this.file, key, value: value ?? null })
  }

  delete(key: string): Promise<boolean> {
    return invoke<boolean>('plugin:store|delete', { path: this.file, key })
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { path: this.file })
  }
}

const browserStore: Store = {
  async get<T>(key: string): Promise<T | undefined> {
    const text = localStorage.getItem(key)
    if (text === null) return undefined
    try {
      return JSON.parse(text) as T
    } catch {
      return text as T // a plain text stored by other code
    }
  },
  async set(key, value) {
    localStorage.setItem(key, JSON.stringify(value ?? null))
  },
  async delete(key) {
    const existed = localStorage.getItem(key) !== null
    localStorage.removeItem(key)
    return existed
  },
  async save() {},
}

/** Opens the store file `file` (a plain file name such as "auth.json"). */
export async function load(file: string): Promise<Store> {
  if (!isShell()) return browserStore
  await invoke('plugin:store|load', { path: file })
  return new ShellStore(file)
}
