// A short message shown on a page: a new one replaces the old, and each clears itself after a
// while unless another came in between. A failure is told apart from a success (`kind` "err"), and
// stays on screen until it can have been read: a long error text stays longer than a short one.
import { onScopeDispose, ref } from 'vue'

export type FlashKind = 'ok' | 'err'

// Reading speed of someone meeting the text for the first time, plus the moment it takes to notice
// it at all. An error never goes sooner than ERROR_MIN_MS.
const NOTICE_MS = 2000
const MS_PER_CHAR = 60
const ERROR_MIN_MS = 6000

/** How long a flash stays: `ms` for a success, for an error at least as long as it takes to read. */
export function flashMs(kind: FlashKind, text: string, ms: number): number {
  if (kind !== 'err') return ms
  return Math.max(ms, ERROR_MIN_MS, NOTICE_MS + [...text].length * MS_PER_CHAR)
}

export function useFlash(ms: number) {
  const text = ref('')
  const kind = ref<FlashKind>('ok')
  let timer: ReturnType<typeof setTimeout> | undefined
  function flash(message: string, as: FlashKind = 'ok') {
    text.value = message
    kind.value = as
    clearTimeout(timer)
    timer = setTimeout(() => {
      if (text.value === message) text.value = ''
    }, flashMs(as, message, ms))
  }
  /** Says that something failed. */
  const fail = (message: string) => flash(message, 'err')
  /** Says `done` when the work went well, else fails with `failed`. */
  const outcome = (ok: boolean, done: string, failed: string) => (ok ? flash(done) : fail(failed))
  /** Takes the message away before its time (the user acted on it). */
  function clear() {
    clearTimeout(timer)
    text.value = ''
  }
  onScopeDispose(() => clearTimeout(timer))
  return { text, kind, flash, fail, outcome, clear }
}
