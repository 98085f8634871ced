// A stable colour per server host, shared by the SSH, database and Redis views. Colours the user
// picked live only on this device (local storage "sshHostColors"); every other host gets a
// palette entry chosen by a hash of its text.
import { reactive } from 'vue'

export const HOST_COLORS_KEY = 'sshHostColors'

export const hostPalette = [
  '#2DD4BF',
  '#60A5FA',
  '#F472B6',
  '#FBBF24',
  '#A78BFA',
  '#34D399',
  '#FB7185',
  '#38BDF8',
  '#FACC15',
  '#C084FC',
  '#4ADE80',
  '#F97316',
] as const

const COLOR = /^#[0-9a-fA-F]{6}$/

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** The stored map, keeping only host → colour entries; anything unreadable starts empty. */
export function readHostColors(from: Storage | null = storage()): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(from?.getItem(HOST_COLORS_KEY) ?? '{}')
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
    const colors: Record<string, string> = {}
    for (const [host, color] of Object.entries(parsed)) if (typeof color === 'string' && COLOR.test(color)) colors[host] = color
    return colors
  } catch {
    return {}
  }
}

/** One map for the whole page, so a change shows at once in every view. */
export const hostColors: Record<string, string> = reactive(readHostColors())

/** Hash of the host's UTF-16 code units: hash × 31 + unit, in unsigned 32-bit arithmetic. */
export function hostHash(host: string): number {
  let hash = 0
  for (let i = 0; i < host.length; i++) hash = (Math.imul(hash, 31) + host.charCodeAt(i)) >>> 0
  return hash
}

export function hostColor(host: string): string {
  if (!host) return hostPalette[0]
  return Object.hasOwn(hostColors, host) ? hostColors[host] : hostPalette[hostHash(host) % hostPalette.length]
}

export function setHostColor(host: string, color: string, to: Storage | null = storage()): void {
  if (!host) return
  hostColors[host] = color
  try {
    to?.setItem(HOST_COLORS_KEY, JSON.stringify(hostColors))
  } catch {
    // a full or blocked storage keeps the colour for this run only
  }
}
