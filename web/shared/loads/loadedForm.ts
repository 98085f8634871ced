// A form filled from a load saves only what it loaded. Until a load succeeds the form is not
// loaded: its Save stays off and the failure is shown, so defaults or empty fields never go out
// over the values the service holds. A newer load replaces an older one still on its way, and an
// answer never fills a form the user edited while it was on its way (`untouched` names its fields).
import { computed, ref } from 'vue'
import { errorText } from '@/shared/text/errorText'
import { latestRequest, type SlotOptions } from './latestRequest'

export type LoadState = 'loading' | 'loaded' | 'failed'

/** `what` names the load in the failure text, e.g. "Ayarlar yüklenemedi". */
export function useLoadedForm(what: string, options: SlotOptions = {}) {
  const state = ref<LoadState>('loading')
  const error = ref('')
  const loaded = computed(() => state.value === 'loaded')
  const slot = latestRequest(options)

  /**
   * Runs `fetch`, which throws on failure; `fill` gets its answer only while this is the latest
   * load. Answers whether the form was filled.
   */
  async function load<T>(fetch: () => Promise<T>, fill: (value: T) => void): Promise<boolean> {
    const ticket = slot.begin()
    state.value = 'loading'
    error.value = ''
    try {
      const value = await fetch()
      if (!ticket.current) return false
      fill(value)
      state.value = 'loaded'
      return true
    } catch (failure) {
      if (!ticket.current) return false
      const reason = errorText(failure)
      error.value = reason ? `${what}: ${reason}` : what
      state.value = 'failed'
      return false
    }
  }

  /** Forgets the form's load (another subject opened): not loaded until the next load succeeds. */
  function reset() {
    slot.cancel()
    state.value = 'loading'
    error.value = ''
  }

  return { state, error, loaded, load, reset }
}
