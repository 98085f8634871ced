// Shows the store's latest flash for `ms`, unless a newer one replaces it.
import { onScopeDispose, ref, watch } from 'vue'
import type { Flash } from './watchParty'

export function useRoomFlash(source: () => Flash | null, ms: number) {
  const shown = ref<Flash | null>(null)
  let timer: ReturnType<typeof setTimeout> | undefined
  watch(source, (flash) => {
    if (!flash) return
    shown.value = flash
    clearTimeout(timer)
    timer = setTimeout(() => {
      if (shown.value === flash) shown.value = null
    }, ms)
  })
  onScopeDispose(() => clearTimeout(timer))
  return shown
}
