// Every Pinia store forgets the signed-in user at sign-out without asking: a plug-in notes each
// store's state as it was created and puts it back at every sign-out. Only the stores below keep
// their state, each for the reason given; nothing else may join this list without one.
import { createPinia, type Pinia, type PiniaPluginContext } from 'pinia'
import { createApp, isReactive, isReadonly, isRef, toRaw, type App } from 'vue'
import { forgetAtSignOut } from '../signOut'

/** The stores that keep their state at sign-out, and why. */
export const DEVICE_WIDE_STORES: Readonly<Record<string, string>> = {
  // The session itself: signing out is its own action and empties it.
  auth: 'signs itself out',
  // The service's module switches: the same for every user of the device.
  modules: 'module switches of the service',
  // Whether the service answers at all.
  connectivity: 'reachability of the service',
  // Which navigation group the frame shows.
  shell: 'frame navigation',
  // Ends every job of the user itself at sign-out (jobs.ts) and keeps the device's own work
  // (an archive being packed), which no user owns.
  jobs: 'ends the user’s jobs itself, keeps the device’s',
}

// A copy deep enough for a store's first state: plain records, arrays, maps and sets are copied;
// anything else (a class instance, a function) is kept as it is.
function copy<T>(value: T): T {
  const raw = toRaw(value) as unknown
  if (Array.isArray(raw)) return raw.map(copy) as T
  if (raw instanceof Map) return new Map([...raw].map(([key, item]) => [key, copy(item)])) as T
  if (raw instanceof Set) return new Set([...raw].map(copy)) as T
  if (raw && typeof raw === 'object' && Object.getPrototypeOf(raw) === Object.prototype) {
    return Object.fromEntries(Object.entries(raw).map(([key, item]) => [key, copy(item)])) as T
  }
  return raw as T
}

function putBack(target: object, value: unknown): void {
  if (Array.isArray(target)) {
    target.splice(0, target.length, ...(copy(value) as unknown[]))
    return
  }
  if (target instanceof Map || target instanceof Set) {
    target.clear()
    for (const item of copy(value) as Map<unknown, unknown> | Set<unknown>) {
      if (target instanceof Map) target.set(...(item as [unknown, unknown]))
      else target.add(item)
    }
    return
  }
  for (const key of Object.keys(target)) delete (target as Record<string, unknown>)[key]
  Object.assign(target, copy(value))
}

function isStore(value: unknown): boolean {
  return Boolean(value) && typeof value === 'object' && '$id' in (value as object)
}

/** The plug-in: each store's state goes back to its first value at every sign-out. */
export function forgetStoresAtSignOut({ store, pinia }: PiniaPluginContext): void {
  if (Object.hasOwn(DEVICE_WIDE_STORES, store.$id)) return
  const held = toRaw(pinia.state.value[store.$id] ?? {}) as Record<string, unknown>
  const first = new Map<string, unknown>()
  for (const [key, item] of Object.entries(held)) {
    // A read-only view of other state, or another store handed on, goes back with that state.
    if (isReadonly(item) || isStore(item)) continue
    first.set(key, copy(isRef(item) ? item.value : item))
  }
  const leave = forgetAtSignOut(`store:${store.$id}`, () => {
    const live = pinia.state.value[store.$id] as Record<string, unknown> | undefined
    if (!live) return
    const now = toRaw(live)
    for (const [key, value] of first) {
      const item = now[key]
      if (isRef(item)) item.value = copy(value)
      else if (isReactive(item) && item && typeof item === 'object') putBack(item, value)
      else live[key] = copy(value)
    }
  })
  const dispose = store.$dispose.bind(store)
  store.$dispose = () => {
    leave()
    dispose()
  }
}

/**
 * The page's Pinia, installed in `app`: every store forgets the user at sign-out. Pinia applies
 * plug-ins only once it is installed in an application, so one without a page (a test) gets an
 * application of its own.
 */
export function createAppPinia(app: App = createApp({})): Pinia {
  const pinia = createPinia()
  pinia.use(forgetStoresAtSignOut)
  app.use(pinia)
  return pinia
}
