// A button that writes (creates, saves, sends, deletes) acts once. Its action runs through one
// `writeAction`: while it runs the action is busy, and every further click, Enter or call is
// ignored until it ends, so a double click never inserts a row, a key or a folder twice.
// `WriteButton` draws such a button: disabled and spinning while its action is busy.
import { reactive } from 'vue'

export interface WriteAction<A extends unknown[] = []> {
  /** True from the start of a run until it ends, however it ends. */
  readonly busy: boolean
  /** Runs the action unless a run is under way (then it does nothing); resolves when it ends. */
  run(...args: A): Promise<void>
}

export function writeAction<A extends unknown[] = []>(action: (...args: A) => unknown): WriteAction<A> {
  const state = reactive({
    busy: false,
    async run(...args: A) {
      if (state.busy) return
      state.busy = true
      try {
        await action(...args)
      } finally {
        state.busy = false
      }
    },
  })
  return state
}
