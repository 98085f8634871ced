// A button that writes (creates, saves, sends, deletes, toggles) acts once. Its action runs through
// one `writeAction`: while it runs the action is busy, and every further click, Enter or call is
// ignored until it ends, so a double click never inserts a row, a key or a folder twice, nor flips
// a pin back. `WriteButton` draws such a button: disabled and spinning while its action is busy.
// A write that throws is not lost in Vue's error handler: its text is kept in `error` (shown by
// `WriteButton`, or by the view through `failed`) until the next run.
import { reactive } from 'vue'
import { errorText } from '@/shared/text/errorText'

export interface WriteAction<A extends unknown[] = []> {
  /** True from the start of a run until it ends, however it ends. */
  readonly busy: boolean
  /** What the last run's throw said; empty after a run that did not throw. */
  readonly error: string
  /** Runs the action unless a run is under way (then it does nothing); resolves when it ends. */
  run(...args: A): Promise<void>
}

export interface WriteOptions {
  /** Told the text of a write that threw, so the view can say it where it says its other failures. */
  failed?: (text: string) => void
}

export function writeAction<A extends unknown[] = []>(action: (...args: A) => unknown, options: WriteOptions = {}): WriteAction<A> {
  const state = reactive({
    busy: false,
    error: '',
    async run(...args: A) {
      if (state.busy) return
      state.busy = true
      state.error = ''
      try {
        await action(...args)
      } catch (failure) {
        state.error = errorText(failure, 'İşlem başarısız')
        options.failed?.(state.error)
      } finally {
        state.busy = false
      }
    },
  })
  return state
}
