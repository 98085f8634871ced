// Display rules of the voice view.

/** Round-trip times above this many milliseconds are shown as bad. */
export const BAD_RTT_MS = 150
/** Microphone levels above this count as talking. */
export const TALKING_LEVEL = 0.008

/** Width of the level meter in percent. */
export function meterPercent(level: number): number {
  return Math.min(100, Math.round(level * 600))
}

export function isBadRtt(ms: number | null): boolean {
  return ms !== null && ms > BAD_RTT_MS
}

export function isTalking(muted: boolean, level: number): boolean {
  return !muted && level > TALKING_LEVEL
}

/** The label of the default device entry: "Varsayılan", with the device's name when known. */
export function defaultDeviceLabel(name: string | null | undefined): string {
  return name ? `Varsayılan (${name})` : 'Varsayılan'
}
