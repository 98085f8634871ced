// Shows the store's latest flash the way every page shows its own: a failure in its own look and
// long enough to read, unless a newer one replaces it.
import { watch } from 'vue'
import { useFlash } from '@/shared/ui/useFlash'
import type { Flash } from './watchParty'

export function useRoomFlash(source: () => Flash | null, ms: number) {
  const { text, kind, flash } = useFlash(ms)
  watch(source, (latest) => {
    if (latest) flash(latest.text, latest.type === 'error' ? 'err' : 'ok')
  })
  return { text, kind }
}
