// The store `sync`: this computer's sync status, the devices with their roots, open conflicts and
// recent activity. Every failure keeps the value it had (or the empty list named below).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { listen as listenEvent } from '@/platform'
import { statusFrom, syncApi } from './syncApi'
import type { ActivityEntry, ConflictEntry, SyncDevice, SyncRoot, SyncStatus } from './syncModel'

let listening = false

/** Forgets the event subscription (tests). */
export function resetSyncListening(): void {
  listening = false
}

export const useSyncStore = defineStore('sync', () => {
  const ready = ref(false)
  const isSetUp = ref(false)
  const status = ref<SyncStatus>({ state: 'idle', queued: 0 })
  const devices = ref<SyncDevice[]>([])
  const rootsByDevice = ref<Record<string, SyncRoot[]>>({})
  const conflicts = ref<ConflictEntry[]>([])
  const activity = ref<ActivityEntry[]>([])
  const selectedDeviceId = ref<string | null>(null)

  const thisDevice = computed(() => devices.value.find((d) => d.isThis) ?? null)
  const selectedDevice = computed(() => devices.value.find((d) => d.id === selectedDeviceId.value) ?? null)
  const selectedRoots = computed(() => (selectedDeviceId.value ? rootsByDevice.value[selectedDeviceId.value] ?? [] : []))

  async function init() {
    isSetUp.value = await syncApi.isSetUp().catch(() => false)
    ready.value = true
    if (isSetUp.value) await refresh()
  }

  async function refresh() {
    const [s, d, c, a] = await Promise.all([
      syncApi.status().catch(() => status.value),
      syncApi.devices().catch(() => devices.value),
      syncApi.conflicts().catch(() => []),
      syncApi.activity(30).catch(() => []),
    ])
    status.value = s
    devices.value = d
    conflicts.value = c
    activity.value = a
    if (!selectedDeviceId.value || !d.some((x) => x.id === selectedDeviceId.value)) {
      selectedDeviceId.value = (d.find((x) => x.isThis) ?? d[0])?.id ?? null
    }
    if (selectedDeviceId.value) await loadRoots(selectedDeviceId.value)
  }

  async function loadRoots(id: string) {
    const roots = await syncApi.roots(id).catch(() => [])
    rootsByDevice.value = { ...rootsByDevice.value, [id]: roots }
  }

  async function select(id: string) {
    selectedDeviceId.value = id
    if (!rootsByDevice.value[id]) await loadRoots(id)
  }

  async function pollStatus() {
    if (!isSetUp.value) return
    try {
      status.value = await syncApi.status()
    } catch {
      // The next poll tries again.
    }
  }

  async function reloadConflicts() {
    conflicts.value = await syncApi.conflicts().catch(() => [])
  }

  async function reloadActivity() {
    activity.value = await syncApi.activity(30).catch(() => [])
  }

  async function listen() {
    if (listening) return
    listening = true
    try {
      await Promise.all([
        listenEvent<Record<string, unknown>>('sync:status', (event) => {
          status.value = statusFrom(event.payload ?? {})
        }),
        listenEvent('sync:conflict', () => void reloadConflicts()),
        listenEvent('sync:changed', () => void reloadActivity()),
      ])
    } catch {
      // Without events the view's poll keeps the status current.
    }
  }

  return {
    ready,
    isSetUp,
    status,
    devices,
    rootsByDevice,
    conflicts,
    activity,
    selectedDeviceId,
    thisDevice,
    selectedDevice,
    selectedRoots,
    init,
    refresh,
    loadRoots,
    select,
    pollStatus,
    listen,
  }
})
