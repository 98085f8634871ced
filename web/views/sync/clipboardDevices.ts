// What the clipboard tab knows of the user's sync devices: their names and platforms, and which
// one is this computer. The host of the tab (the sync view) provides them from the sync store;
// without a host the groups fall back to the items' own device names.
import { computed, inject, type ComputedRef, type InjectionKey } from 'vue'

export interface ClipDevice {
  /** The service's device id, as text. */
  id: string
  name: string
  platform: string
}

export interface ClipDeviceSource {
  devices: ClipDevice[]
  /** The id of this computer's device, as text; null when it is not registered. */
  thisDeviceId: string | null
}

export const CLIP_DEVICES: InjectionKey<() => ClipDeviceSource> = Symbol('clipDevices')

const NONE: ClipDeviceSource = { devices: [], thisDeviceId: null }

export function useClipDevices(): ComputedRef<ClipDeviceSource> {
  const source = inject(CLIP_DEVICES, () => NONE, false)
  return computed(() => source())
}
