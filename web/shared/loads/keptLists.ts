// A list read that fails leaves the list on screen as it was and says so. The page's lists are
// each read under a name; a failed read keeps what that list showed, and the page shows "Liste
// yenilenemedi" (or "Liste yüklenemedi" while a list failed before it was ever read) with "Tekrar
// dene" (`ListReadFailed.vue`) until a later read of every such list succeeds. An empty list in
// place of one that could not be read would tell the user that the service holds nothing.
import { computed, shallowRef, type ComputedRef } from 'vue'

export const LIST_READ_FAILED = 'Liste yenilenemedi'
export const LIST_LOAD_FAILED = 'Liste yüklenemedi'

export interface KeptLists {
  /** True while the last read of one of the page's lists failed. */
  readonly failed: ComputedRef<boolean>
  /** What the page says of the failure. */
  readonly message: ComputedRef<string>
  /** The service's word on the failure, when it gave one. */
  readonly reason: ComputedRef<string>
  /**
   * What the list named `name` holds after a read: `answer` when it came back (the failure noted
   * under that name is cleared), else `shown`, what it held, and the failure is noted.
   */
  settle<T>(name: string, answer: readonly T[] | null, shown: T[], reason?: string): T[]
  /** Forgets a failure of a list the page no longer shows (a folder left, the archive closed). */
  forget(name: string): void
  /** Reads the page's lists again, as its "Tekrar dene" does. */
  retry(): Promise<void>
}

/** The lists of one page, read again together by `readAll`. */
export function keptLists(readAll: () => Promise<unknown>): KeptLists {
  const failures = shallowRef<ReadonlyMap<string, string>>(new Map())
  // The lists read at least once: what they show came from the service.
  const read = new Set<string>()
  const change = (edit: (next: Map<string, string>) => void) => {
    const next = new Map(failures.value)
    edit(next)
    failures.value = next
  }
  return {
    failed: computed(() => failures.value.size > 0),
    message: computed(() => ([...failures.value.keys()].some((name) => read.has(name)) ? LIST_READ_FAILED : LIST_LOAD_FAILED)),
    reason: computed(() => [...failures.value.values()].find(Boolean) ?? ''),
    settle(name, answer, shown, reason = '') {
      if (answer) {
        read.add(name)
        if (failures.value.has(name)) change((next) => next.delete(name))
        return answer.slice()
      }
      change((next) => next.set(name, reason))
      return shown
    },
    forget(name) {
      if (failures.value.has(name)) change((next) => next.delete(name))
    },
    async retry() {
      await readAll()
    },
  }
}
