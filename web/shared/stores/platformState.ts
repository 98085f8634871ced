// Which platform the page runs on. Every view consults this before it calls a local command;
// `platform` is settled once by `initPlatform` and read reactively.
import { ref, readonly } from 'vue'
import { invoke, isShell } from '@/platform'

export { isShell }

export type PlatformName = 'desktop' | 'android' | 'ios' | 'web'

/** The shell's user agent gives a first guess until `app_platform` has answered. */
export function guessFromUserAgent(userAgent: string): PlatformName {
  if (/android/i.test(userAgent)) return 'android'
  if (/iPhone|iPad|iPod/.test(userAgent)) return 'ios'
  return 'desktop'
}

/** Maps the `app_platform` answer (e.g. "linux-x86_64") onto the front end's platforms. */
export function platformFromAnswer(answer: string): PlatformName {
  if (answer.startsWith('android')) return 'android'
  if (answer.startsWith('ios')) return 'ios'
  return 'desktop'
}

const current = ref<PlatformName>(isShell() ? guessFromUserAgent(navigator.userAgent) : 'web')
const ready = ref(!isShell())

export const platform = readonly(current)
export const platformReady = readonly(ready)

export function isDesktop(): boolean {
  return current.value === 'desktop'
}

export function isWeb(): boolean {
  return current.value === 'web'
}

/** Settles `platform` and answers it; never fails (a failed call keeps the guess). */
export async function initPlatform(): Promise<PlatformName> {
  if (isShell()) {
    try {
      current.value = platformFromAnswer(await invoke<string>('app_platform'))
    } catch {
      // keep the user-agent guess
    }
  }
  ready.value = true
  return current.value
}
