// The update prompt's logic: asks the service whether a newer version exists, fetches the
// signed package through the shell's updater and installs it. Runs at start, every six hours
// and when the service announces a release. Outside the shell nothing is checked.
import { ref } from 'vue'
import { invoke, isShell } from '@/platform'
import { errorText } from './text/errorText'
import { frameServices } from './frameServices'
import { shellModule, type ShellUpdate, type UpdateDownloadEvent } from '@/platform/shellBridge'

export type UpdateState = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'installing' | 'ready' | 'error'

export interface UpdateInfo {
  version: string
  currentVersion: string
  date?: string | null
  /** Release notes as Markdown. */
  body?: string | null
  hard: boolean
  minSupported?: string | null
}

/** The service's answer to GET /app/updates/check. */
interface UpdateCheckAnswer {
  updateAvailable?: boolean
  version?: string
  pubDate?: string
  notes?: string
  hard?: boolean
  minSupported?: string
}

const UPDATE_CHECK_EVERY_MS = 6 * 60 * 60 * 1000
const BOOT_GRACE_MS = 4000
const PACKAGE_CHECK_TIMEOUT_MS = 15000
const NO_PACKAGE_ERROR = 'Güncelleme paketi bulunamadı (latest.json)'

export const update = ref<UpdateInfo | null>(null)
export const updState = ref<UpdateState>('idle')
export const updProgress = ref(0)
export const updError = ref('')
export const dismissedVersion = ref<string | null>(null)
export const booted = ref(false)
export const hardBlock = ref(false)

let pending: ShellUpdate | null = null
let identity: Promise<{ version: string; platform: string }> | null = null

const BUSY: readonly UpdateState[] = ['downloading', 'installing', 'ready']

function readIdentity() {
  identity ??= (async () => {
    const version = await shellModule('app')
      .then((app) => app.getVersion())
      .catch(() => '0.0.0')
    const platform = await invoke<string>('app_platform').catch(() => 'unknown')
    return { version, platform }
  })()
  return identity
}

async function askService(version: string, platform: string): Promise<UpdateCheckAnswer> {
  const query = `current=${encodeURIComponent(version)}&platform=${encodeURIComponent(platform)}`
  const answer = await frameServices().api.get<UpdateCheckAnswer>(`/app/updates/check?${query}`)
  if (!answer.ok) throw answer.error || 'Kontrol edilemedi'
  if (!answer.data) throw 'Kontrol edilemedi'
  return answer.data
}

async function findPackage(): Promise<ShellUpdate | null> {
  try {
    const updater = await shellModule('updater')
    return await updater.check({ timeout: PACKAGE_CHECK_TIMEOUT_MS })
  } catch (error) {
    updError.value = errorText(error)
    return null
  }
}

/** Asks for a newer version; `manual` checks report "up to date" and failures. */
export async function checkForUpdate(manual = false): Promise<void> {
  if (!isShell()) {
    if (manual) updState.value = 'uptodate'
    booted.value = true
    return
  }
  if (BUSY.includes(updState.value)) return
  updState.value = 'checking'
  updError.value = ''
  try {
    const { version, platform } = await readIdentity()
    const answer = await askService(version, platform)
    if (!answer.updateAvailable) {
      pending = null
      update.value = null
      hardBlock.value = false
      updState.value = manual ? 'uptodate' : 'idle'
      return
    }
    pending = await findPackage()
    const hard = answer.hard === true
    update.value = {
      version: answer.version || pending?.version || '?',
      currentVersion: version,
      date: answer.pubDate || pending?.date,
      body: answer.notes || pending?.body,
      hard,
      minSupported: answer.minSupported,
    }
    hardBlock.value = hard
    if (pending) {
      updState.value = 'available'
    } else {
      updState.value = 'error'
      if (!updError.value) updError.value = NO_PACKAGE_ERROR
    }
  } catch (error) {
    updState.value = manual ? 'error' : 'idle'
    updError.value = errorText(error)
  } finally {
    booted.value = true
  }
}

/** Downloads, verifies and installs the pending package, reporting progress. */
export async function installUpdate(): Promise<void> {
  if (!pending) await checkForUpdate(true)
  const target = pending
  if (!target) return
  updState.value = 'downloading'
  updProgress.value = 0
  let total = 0
  let done = 0
  const onEvent = (event: UpdateDownloadEvent) => {
    if (event.event === 'Started') {
      total = event.data.contentLength ?? 0
    } else if (event.event === 'Progress') {
      done += event.data.chunkLength
      updProgress.value = total > 0 ? done / total : 0
    } else {
      updState.value = 'installing'
      updProgress.value = 1
    }
  }
  try {
    await target.downloadAndInstall(onEvent)
    updState.value = 'ready'
  } catch (error) {
    updState.value = 'error'
    updError.value = errorText(error)
  }
}

export async function relaunchApp(): Promise<void> {
  try {
    await (await shellModule('process')).relaunch()
  } catch {
    // the dialog stays; the user can restart by hand
  }
}

/** Postpones a soft update until a different version is announced. */
export function dismissUpdate() {
  if (hardBlock.value) return
  dismissedVersion.value = update.value?.version ?? null
  updState.value = 'idle'
}

let scheduled = false

/** Starts the checks: one now, then every six hours. The app shows after 4 s at the latest. */
export function installUpdaterSchedule() {
  if (scheduled) return
  scheduled = true
  if (!isShell()) {
    booted.value = true
    return
  }
  void checkForUpdate()
  setTimeout(() => (booted.value = true), BOOT_GRACE_MS)
  setInterval(() => void checkForUpdate(), UPDATE_CHECK_EVERY_MS)
}
