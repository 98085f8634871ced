// The media-components check: whether the system has what video and audio playback needs,
// and installing it from the application where the system allows. One shared state per page.
import { reactive, readonly } from 'vue'
import { invoke, isShell } from '@/platform'
import { errorText } from '@/shared/text/errorText'

/** The answer of `sysdeps_check`. */
export interface SysDeps {
  ok: boolean
  missing: string[]
  distro: string
  install_cmd: string | null
  can_install: boolean
}

export interface SysDepsState {
  state: SysDeps
  checked: boolean
  installing: boolean
  installed: boolean
  dismissed: boolean
  error: string
}

const shared = reactive<SysDepsState>({
  state: { ok: true, missing: [], distro: '', install_cmd: null, can_install: false },
  checked: false,
  installing: false,
  installed: false,
  dismissed: false,
  error: '',
})

async function check(): Promise<SysDeps> {
  if (isShell()) {
    try {
      shared.state = await invoke<SysDeps>('sysdeps_check')
    } catch {
      // keep what was known
    }
  }
  shared.checked = true
  return shared.state
}

async function install(): Promise<boolean> {
  if (shared.installing) return false
  shared.installing = true
  shared.error = ''
  try {
    await invoke('sysdeps_install')
    const after = await check()
    shared.installed = after.ok
    if (!after.ok) shared.error = `Kurulum bitti ama eklentiler hâlâ bulunamadı: ${after.missing.join(', ')}`
    return after.ok
  } catch (error) {
    shared.error = errorText(error, 'Kurulum başarısız')
    return false
  } finally {
    shared.installing = false
  }
}

async function restart(): Promise<void> {
  try {
    await invoke('app_restart')
  } catch {
    // the notice stays; the user restarts by hand
  }
}

function dismiss() {
  shared.dismissed = true
}

/** The page's shared media-components state and what can be done about it. */
export function useSysDeps() {
  return { status: readonly(shared), check, install, restart, dismiss }
}
