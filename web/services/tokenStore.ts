// The account's secrets: the service's bearer token and the remembered two-factor device token.
// Inside the shell they live in its store file auth.json, written through at every change; in a
// plain browser in local storage under the same keys.
import { isShell } from '@/platform'
import { openStoreFile } from './storeFiles'

export const AUTH_STORE_FILE = 'auth.json'
export const TOKEN_KEY = 'authToken'
export const TRUST_TOKEN_KEY = 'trustToken'

/** Text values under keys of auth.json. Every method rejects when the storage fails. */
export interface KeyValueStore {
  /** The text under `key`, or null when there is none. */
  get(key: string): Promise<string | null>
  /** Stores `value` under `key` and saves at once. */
  set(key: string, value: string): Promise<void>
  /** Removes `key` and saves at once. */
  clear(key: string): Promise<void>
}

export const kvStore: KeyValueStore = {
  async get(key) {
    if (!isShell()) return localStorage.getItem(key)
    const value = await (await openStoreFile(AUTH_STORE_FILE)).get<unknown>(key)
    return typeof value === 'string' ? value : null
  },
  async set(key, value) {
    if (!isShell()) return localStorage.setItem(key, value)
    const file = await openStoreFile(AUTH_STORE_FILE)
    await file.set(key, value)
    await file.save()
  },
  async clear(key) {
    if (!isShell()) return localStorage.removeItem(key)
    const file = await openStoreFile(AUTH_STORE_FILE)
    await file.delete(key)
    await file.save()
  },
}

/** The bearer token of the signed-in session. */
export const tokenStore = {
  get: (): Promise<string | null> => kvStore.get(TOKEN_KEY),
  set: (token: string): Promise<void> => kvStore.set(TOKEN_KEY, token),
  clear: (): Promise<void> => kvStore.clear(TOKEN_KEY),
}
