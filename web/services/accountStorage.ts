// What the page keeps on this device for the signed-in account goes through here, and all of it
// goes at sign-out: the values of the store files named in `ACCOUNT_VALUES`, and local-storage
// keys written through `accountLocal` (their names are remembered in one index key, so keys of any
// name, written in any run, are found again). What stays for every user of the device (settings,
// a guest's room token) is written beside this, never through it.
import { isShell } from '@/platform'
import { persistedValue, type PersistedValue, type PersistedValueLocation } from './persistedValue'
import { openStoreFile } from './storeFiles'

/** Every value of a store file that belongs to the signed-in account. */
export const ACCOUNT_VALUES = {
  downloads: { file: 'downloads.json', key: 'tasks', localKey: 'downloads' },
  notifications: { file: 'notifications.json', key: 'items', localKey: 'notifications.items' },
} as const satisfies Record<string, PersistedValueLocation>

export type AccountValueName = keyof typeof ACCOUNT_VALUES

/** Local-storage key listing the keys written through `accountLocal`. */
export const ACCOUNT_KEYS_INDEX = 'account.localKeys'

export function accountValue<T>(name: AccountValueName): PersistedValue<T> {
  return persistedValue<T>(ACCOUNT_VALUES[name])
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function indexed(from: Storage): string[] {
  try {
    const parsed: unknown = JSON.parse(from.getItem(ACCOUNT_KEYS_INDEX) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter((key): key is string => typeof key === 'string') : []
  } catch {
    return []
  }
}

/** Local storage for values of the signed-in account; a storage that fails is passed over. */
export const accountLocal = {
  getItem(key: string): string | null {
    try {
      return storage()?.getItem(key) ?? null
    } catch {
      return null
    }
  },
  setItem(key: string, value: string): void {
    const to = storage()
    if (!to) return
    try {
      // The name goes first: a value is never kept without the index knowing it.
      const keys = indexed(to)
      if (!keys.includes(key)) to.setItem(ACCOUNT_KEYS_INDEX, JSON.stringify([...keys, key]))
      to.setItem(key, value)
    } catch {
      // a full or blocked storage keeps nothing
    }
  },
  removeItem(key: string): void {
    const from = storage()
    if (!from) return
    try {
      from.removeItem(key)
      const keys = indexed(from)
      if (keys.includes(key)) from.setItem(ACCOUNT_KEYS_INDEX, JSON.stringify(keys.filter((other) => other !== key)))
    } catch {
      // nothing to forget
    }
  },
}

/** Removes everything kept for the account; one value that cannot be removed does not keep the others. */
export async function forgetAccountStorage(): Promise<void> {
  const local = storage()
  if (local) {
    try {
      for (const key of indexed(local)) local.removeItem(key)
      local.removeItem(ACCOUNT_KEYS_INDEX)
    } catch {
      // a blocked storage holds nothing of this page
    }
  }
  await Promise.all(
    Object.values(ACCOUNT_VALUES).map(async ({ file, key, localKey }) => {
      try {
        if (!isShell()) {
          local?.removeItem(localKey)
          return
        }
        const opened = await openStoreFile(file)
        await opened.delete(key)
        await opened.save()
      } catch {
        // the next sign-out tries again
      }
    }),
  )
}
