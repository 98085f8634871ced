// The sync store forgets the signed-out user: what it showed, and answers still on their way.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setActivePinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/forgetStores'

/** Answers of the sync API; each waits for `gate` so a test can sign out while they travel. */
let gate: Promise<void> = Promise.resolve()
const device = (id: string) => ({ id, name: `cihaz-${id}`, isThis: true })

vi.mock('@/platform', () => ({ listen: async () => () => {} }))
vi.mock('./syncApi', () => ({
  statusFrom: (payload: unknown) => payload,
  syncApi: {
    isSetUp: async () => {
      await gate
      return true
    },
    status: async () => {
      await gate
      return { state: 'syncing', queued: 3 }
    },
    devices: async () => {
      await gate
      return [device('A')]
    },
    conflicts: async () => {
      await gate
      return [{ id: 1, path: 'a-conflict.txt' }]
    },
    activity: async () => {
      await gate
      return [{ id: 1, path: 'a-activity.txt' }]
    },
    roots: async () => {
      await gate
      return [{ localPath: '/home/a/Belgeler' }]
    },
  },
}))

const { useSyncStore } = await import('./syncStore')
const { beginSession, endSession } = await import('@/shared/signOut')

const shown = (store: ReturnType<typeof useSyncStore>) => ({
  ready: store.ready,
  isSetUp: store.isSetUp,
  status: store.status,
  devices: store.devices,
  roots: store.rootsByDevice,
  conflicts: store.conflicts,
  activity: store.activity,
  selected: store.selectedDeviceId,
})

const EMPTY = {
  ready: false,
  isSetUp: false,
  status: { state: 'idle', queued: 0 },
  devices: [],
  roots: {},
  conflicts: [],
  activity: [],
  selected: null,
}

beforeEach(() => {
  setActivePinia(createAppPinia())
  gate = Promise.resolve()
})

describe('sync store at sign-out', () => {
  it('forgets what it showed', async () => {
    const store = useSyncStore()
    await store.init()
    expect(store.devices).toHaveLength(1)
    expect(store.rootsByDevice.A).toHaveLength(1)
    await endSession()
    expect(shown(store)).toEqual(EMPTY)
  })

  it('drops answers asked for before the sign-out', async () => {
    const store = useSyncStore()
    let release = () => {}
    gate = new Promise((resolve) => (release = resolve))
    const loads = [store.init(), store.refresh(), store.loadRoots('A')]
    await endSession()
    beginSession()
    release()
    await Promise.all(loads)
    expect(shown(store)).toEqual(EMPTY)
  })
})
