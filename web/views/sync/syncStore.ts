// The store `sync`: this computer's sync status, the devices with their roots, open conflicts and
// recent activity. Every failure keeps the value it had (or the empty list named below). Signing out
// forgets it all, and answers asked for before that are dropped.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { listen as listenEvent } from '@/platform'
import { sessionTicket } from '@/shared/signOut'
import { statusFrom, syncApi } from './syncApi'
import { fileKey, type ActivityEntry, type ConflictEntry, type SyncDevice, type SyncRoot, type SyncStatus } from './syncModel'

let listening = false
const MAX_NOTICES = 5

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
  // Replaced whole on every read, never changed in place: thousands stay unwrapped.
  const conflicts = shallowRef<ConflictEntry[]>([])
  const activity = ref<ActivityEntry[]>([])
  const selectedDeviceId = ref<string | null>(null)
  /** What the engine reported as `sync:error` (a change passed over, a folder re-joined, a
   * clipboard image refused), newest first, each text once, until the user dismisses it. */
  const notices = ref<string[]>([])
  // Files of receive-only mirrors edited here, which no longer follow their source (`fileKey`),
  // until the engine says the copy holds its source's bytes again.
  const editedCopies = ref<ReadonlySet<string>>(new Set())
  // The notice each edited copy was reported with, so it goes when the copy is put back.
  const copyNotices = new Map<string, string>()
  /** What stands in the way of "all up to date": the notices, and the edited copies whose notice
   * the user dismissed (they still do not follow their source). */
  const warningCount = computed(
    () => notices.value.length + [...editedCopies.value].filter((key) => !notices.value.includes(copyNotices.get(key) ?? '')).length,
  )

  // Counts what the engine said of edited copies, so a status read that was under way meanwhile
  // cannot bring back a copy put back since.
  let copyNews = 0

  function markEditedCopy(key: string, message: string) {
    copyNotices.set(key, message)
    editedCopies.value = new Set(editedCopies.value).add(key)
  }

  function showNotice(message: string) {
    notices.value = [message, ...notices.value.filter((m) => m !== message)].slice(0, MAX_NOTICES)
  }

  // A status read lists every copy still edited: those told before this page was there (it was
  // reloaded, or the sync view opened only now) are shown as if told now. Copies the page knows
  // keep their notice as the user left it.
  function takeStatus(answer: SyncStatus, newsBefore: number) {
    const { editedCopies: listed, ...rest } = answer
    status.value = rest
    if (!listed || copyNews !== newsBefore) return
    const unknown = listed.filter((copy) => !editedCopies.value.has(fileKey(copy.deviceId, copy.path)))
    if (unknown.length === 0) return
    // One new set for all of them: a tool that rewrote a whole mirror leaves thousands.
    const known = new Set(editedCopies.value)
    for (const copy of unknown) {
      const key = fileKey(copy.deviceId, copy.path)
      copyNotices.set(key, copy.message)
      known.add(key)
      showNotice(copy.message)
    }
    editedCopies.value = known
  }

  const thisDevice = computed(() => devices.value.find((d) => d.isThis) ?? null)
  const selectedDevice = computed(() => devices.value.find((d) => d.id === selectedDeviceId.value) ?? null)
  const selectedRoots = computed(() => (selectedDeviceId.value ? rootsByDevice.value[selectedDeviceId.value] ?? [] : []))
  /** How many folders a device syncs, once its roots were read; unknown (undefined) before. */
  const folderCountOf = (deviceId: string): number | undefined => rootsByDevice.value[deviceId]?.length

  async function init() {
    const session = sessionTicket()
    const setUp = await syncApi.isSetUp().catch(() => false)
    if (!session.current) return
    isSetUp.value = setUp
    ready.value = true
    if (isSetUp.value) await refresh()
  }

  async function refresh() {
    const session = sessionTicket()
    const newsBefore = copyNews
    const [s, d, c, a] = await Promise.all([
      syncApi.status().catch(() => status.value),
      syncApi.devices().catch(() => devices.value),
      syncApi.conflicts().catch(() => []),
      syncApi.activity(30).catch(() => []),
    ])
    if (!session.current) return
    takeStatus(s, newsBefore)
    devices.value = d
    conflicts.value = c
    activity.value = a
    if (!selectedDeviceId.value || !d.some((x) => x.id === selectedDeviceId.value)) {
      selectedDeviceId.value = (d.find((x) => x.isThis) ?? d[0])?.id ?? null
    }
    if (selectedDeviceId.value) await loadRoots(selectedDeviceId.value)
  }

  async function loadRoots(id: string) {
    const session = sessionTicket()
    const roots = await syncApi.roots(id).catch(() => [])
    if (!session.current) return
    rootsByDevice.value = { ...rootsByDevice.value, [id]: roots }
  }

  async function select(id: string) {
    selectedDeviceId.value = id
    if (!rootsByDevice.value[id]) await loadRoots(id)
  }

  async function pollStatus() {
    if (!isSetUp.value) return
    const session = sessionTicket()
    const newsBefore = copyNews
    try {
      const answer = await syncApi.status()
      if (session.current) takeStatus(answer, newsBefore)
    } catch {
      // The next poll tries again.
    }
  }

  async function reloadConflicts() {
    const session = sessionTicket()
    const answer = await syncApi.conflicts().catch(() => [])
    if (session.current) conflicts.value = answer
  }

  async function reloadActivity() {
    const session = sessionTicket()
    const answer = await syncApi.activity(30).catch(() => [])
    if (session.current) activity.value = answer
  }

  async function listen() {
    if (listening) return
    listening = true
    try {
      await Promise.all([
        listenEvent<Record<string, unknown>>('sync:status', (event) => {
          status.value = statusFrom(event.payload ?? {})
        }),
        listenEvent<{ message?: unknown; deviceId?: unknown; path?: unknown }>('sync:error', (event) => {
          const { message, deviceId, path } = event.payload ?? {}
          if (typeof message !== 'string' || !message) return
          showNotice(message)
          if (typeof deviceId === 'number' && typeof path === 'string') {
            copyNews++
            markEditedCopy(fileKey(deviceId, path), message)
          }
        }),
        listenEvent<{ deviceId?: unknown; path?: unknown }>('sync:copy-restored', (event) => {
          const { deviceId, path } = event.payload ?? {}
          if (typeof deviceId !== 'number' || typeof path !== 'string') return
          copyNews++
          const key = fileKey(deviceId, path)
          const message = copyNotices.get(key)
          copyNotices.delete(key)
          if (message) notices.value = notices.value.filter((m) => m !== message)
          const left = new Set(editedCopies.value)
          left.delete(key)
          editedCopies.value = left
        }),
        listenEvent('sync:conflict', () => void reloadConflicts()),
        listenEvent('sync:changed', () => void reloadActivity()),
      ])
    } catch {
      // Without events the view's poll keeps the status current.
    }
  }

  function dismissNotice(message: string) {
    notices.value = notices.value.filter((m) => m !== message)
  }

  return {
    ready,
    isSetUp,
    status,
    devices,
    rootsByDevice,
    folderCountOf,
    conflicts,
    activity,
    notices,
    editedCopies,
    warningCount,
    dismissNotice,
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
