// One value kept across runs: inside the shell under a key of one of its store files
// (e.g. modules.json → "modules"), in a plain browser as JSON text in local storage.
import { isShell } from '@/platform'
import { openStoreFile } from './storeFiles'

export interface PersistedValue<T> {
  /** The stored value, or null when there is none. Rejects when the storage cannot be read. */
  read(): Promise<T | null>
  /** Stores and saves the value. Rejects when the storage cannot be written. */
  write(value: T): Promise<void>
}

export interface PersistedValueLocation {
  /** Store file of the shell, e.g. "modules.json". */
  file: string
  /** Key inside the store file. */
  key: string
  /** Local-storage key used outside the shell. */
  localKey: string
}

export function persistedValue<T>(location: PersistedValueLocation): PersistedValue<T> {
  return {
    async read() {
      if (isShell()) return ((await (await openStoreFile(location.file)).get<T>(location.key)) ?? null) as T | null
      const text = localStorage.getItem(location.localKey)
      return text === null ? null : (JSON.parse(text) as T)
    },
    async write(value) {
      if (isShell()) {
        const file = await openStoreFile(location.file)
        await file.set(location.key, value)
        await file.save()
        return
      }
      localStorage.setItem(location.localKey, JSON.stringify(value))
    },
  }
}
