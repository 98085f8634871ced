// How this device introduces itself to the service: a name and a platform, computed once per
// page and sent with sign-ins and in the X-Device-Name / X-Device-Platform headers.
import { invoke, isShell } from '@/platform'

export type DevicePlatform = 'windows' | 'macos' | 'linux' | 'android' | 'ios' | 'web'

export interface DeviceInfo {
  deviceName: string
  platform: DevicePlatform
}

/** Maps the answer of `app_platform` onto the service's platform names. */
export function devicePlatformOf(answer: string): DevicePlatform {
  if (answer.startsWith('windows')) return 'windows'
  if (answer.startsWith('darwin') || answer.startsWith('macos')) return 'macos'
  if (answer.startsWith('android')) return 'android'
  if (answer.startsWith('ios')) return 'ios'
  return 'linux'
}

/** "Chrome · Windows" and the like, from a browser's user agent. */
export function browserDeviceName(userAgent: string): string {
  const browser = /Edg\//.test(userAgent)
    ? 'Edge'
    : /OPR\/|Opera/.test(userAgent)
      ? 'Opera'
      : /Chrome\//.test(userAgent)
        ? 'Chrome'
        : /Firefox\//.test(userAgent)
          ? 'Firefox'
          : /Safari\//.test(userAgent)
            ? 'Safari'
            : 'Tarayıcı'
  const system = /Windows/.test(userAgent)
    ? 'Windows'
    : /Android/.test(userAgent)
      ? 'Android'
      : /iPhone|iPad|iPod/.test(userAgent)
        ? 'iOS'
        : /Mac OS X|Macintosh/.test(userAgent)
          ? 'macOS'
          : /Linux/.test(userAgent)
            ? 'Linux'
            : ''
  return system ? `${browser} · ${system}` : browser
}

async function shellDeviceInfo(): Promise<DeviceInfo> {
  let platform: DevicePlatform = 'linux'
  try {
    const answer = await invoke<unknown>('app_platform')
    platform = devicePlatformOf(typeof answer === 'string' ? answer : '')
  } catch {
    // counts as linux
  }
  let deviceName = ''
  try {
    const config = await invoke<{ deviceId?: unknown; name?: unknown } | null>('sync_config')
    if (config?.deviceId && typeof config.name === 'string') deviceName = config.name
  } catch {
    // no registered sync device
  }
  if (!deviceName) {
    try {
      const host = await invoke<unknown>('app_hostname')
      if (typeof host === 'string') deviceName = host
    } catch {
      // no host name either
    }
  }
  if (!deviceName) deviceName = platform === 'android' ? 'Android cihaz' : platform === 'ios' ? 'iPhone' : 'Bu bilgisayar'
  return { deviceName, platform }
}

let computed: DeviceInfo | null = null

/** This device's name and platform; computed on first use, never fails. */
export async function getDeviceInfo(): Promise<DeviceInfo> {
  if (computed) return computed
  const info = isShell()
    ? await shellDeviceInfo()
    : { deviceName: browserDeviceName(navigator.userAgent), platform: 'web' as const }
  computed = info
  return info
}

/** Forgets the computed identity (tests). */
export function resetDeviceInfo(): void {
  computed = null
}

/**
 * A header value carries only visible ASCII: a name such as "Ayşe'nin dizüstü" would make the
 * request throw. ASCII names go unchanged, others as percent-encoded UTF-8, which the service
 * decodes.
 */
export function headerSafeName(name: string): string {
  return /^[\x20-\x7e]*$/.test(name) ? name : encodeURIComponent(name)
}

export async function deviceHeaders(): Promise<Record<string, string>> {
  const { deviceName, platform } = await getDeviceInfo()
  return { 'X-Device-Name': headerSafeName(deviceName), 'X-Device-Platform': platform }
}
