// Runs a piece of work at most once per gap while many ask for it (a listing read again while a
// batch of uploads ends file by file): the first ask runs at once, asks within the gap after a
// run join one run at its end, and `now` runs at once whatever the gap (the batch ended).
import { onScopeDispose } from 'vue'

export function useSpacedRun(work: () => void, gapMs: number) {
  let lastRun = -Infinity
  let timer: ReturnType<typeof setTimeout> | null = null

  function now() {
    if (timer) clearTimeout(timer)
    timer = null
    lastRun = Date.now()
    work()
  }
  function ask() {
    if (timer) return
    const wait = lastRun + gapMs - Date.now()
    if (wait <= 0) now()
    else timer = setTimeout(now, wait)
  }
  onScopeDispose(() => {
    if (timer) clearTimeout(timer)
  })
  return { ask, now }
}
