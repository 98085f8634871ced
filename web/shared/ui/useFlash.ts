// A short message shown in a tool page's head: a new one replaces the old, and each clears itself
// after `ms` unless another came in between.
import { onScopeDispose, ref } from 'vue'

export function useFlash(ms: number) {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  function flash(message: string) {
    text.value = message
    clearTimeout(timer)
    timer = setTimeout(() => {
      if (text.value === message) text.value = ''
    }, ms)
  }
  onScopeDispose(() => clearTimeout(timer))
  return { text, flash }
}
