// Module gating as the service publishes it: read from the cache at start, refreshed from the
// service at start and every 15 minutes, and replaced whenever the service pushes a change.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { API_BASE } from '@/services/config'
import { persistedValue } from '@/services/persistedValue'
import { serviceFetchWithTimeout } from '@/services/transport'
import { errorText } from '@/shared/text/errorText'
import { platform } from './platformState'
import {
  filterNavigation,
  isPathDisabled,
  isPlatformHidden,
  parseModulesConfig,
  type ParsedModules,
} from '@/shared/navigation/gating'

export const MODULES_URL = `${API_BASE}/app-modules`
export const MODULES_REFRESH_MS = 900_000
const MODULES_FETCH_TIMEOUT_MS = 8_000
export const DEFAULT_DISABLED: readonly string[] = []

export type ModulesSource = 'default' | 'cache' | 'remote'

/** What the cache holds: the parsed document and when it was fetched. */
export interface CachedModules extends ParsedModules {
  fetchedAt: number
}

const cache = persistedValue<CachedModules>({ file: 'modules.json', key: 'modules', localKey: 'modules.cache' })

/** The URL of one fetch: a fresh time stamp keeps every cache on the way out of it. */
export function modulesRequestUrl(now: number, base = MODULES_URL): string {
  return `${base}${base.includes('?') ? '&' : '?'}t=${now}`
}

/** The service's document, or null when it answered with a status outside 200–299. */
function fetchModulesDocument(): Promise<unknown | null> {
  return serviceFetchWithTimeout(
    modulesRequestUrl(Date.now()),
    { method: 'GET', cache: 'no-store' },
    MODULES_FETCH_TIMEOUT_MS,
    async (response) => {
      if (response.status < 200 || response.status > 299) {
        response.body?.cancel().catch(() => {})
        return null
      }
      return JSON.parse(await response.text())
    },
  )
}

function timeOf(updatedAt: string | null): number {
  return updatedAt === null ? Number.NaN : Date.parse(updatedAt)
}

/**
 * Whether a document changed before the one held: a fetch answered late must not undo a change
 * the service pushed meanwhile. Documents without a readable time are never called older.
 */
export function isOlderDocument(incoming: string | null, held: string | null): boolean {
  const [incomingAt, heldAt] = [timeOf(incoming), timeOf(held)]
  return Number.isFinite(incomingAt) && Number.isFinite(heldAt) && incomingAt < heldAt
}

export const useModulesStore = defineStore('modules', () => {
  const disabled = ref<string[]>([...DEFAULT_DISABLED])
  const message = ref('')
  const source = ref<ModulesSource>('default')
  const fetchedAt = ref<number | null>(null)
  const updatedAt = ref<string | null>(null)
  const lastError = ref('')

  const visibleNavigation = computed(() => filterNavigation(disabled.value, platform.value))

  let cacheRead: Promise<void> | null = null
  let refreshing: Promise<boolean> | null = null
  let timerStarted = false

  function apply(parsed: ParsedModules, from: ModulesSource, at: number | null) {
    disabled.value = parsed.disabled
    message.value = parsed.message ?? ''
    source.value = from
    fetchedAt.value = at
    updatedAt.value = parsed.updatedAt
  }

  // A document older than one the service sent during this run: an answer that arrived late.
  // The cache never wins over the service, whose word is the current one whatever its time.
  function isStale(parsed: ParsedModules): boolean {
    return source.value === 'remote' && isOlderDocument(parsed.updatedAt, updatedAt.value)
  }

  function remember(parsed: ParsedModules, at: number) {
    cache.write({ ...parsed, fetchedAt: at }).catch(() => {
      // a cache that cannot be written only costs the next start its head start
    })
  }

  async function readCache() {
    try {
      const record = await cache.read()
      const parsed = parseModulesConfig(record)
      // Anything the service said meanwhile is newer than the cache.
      if (parsed && source.value === 'default') {
        const at = (record as Partial<CachedModules>).fetchedAt
        apply(parsed, 'cache', typeof at === 'number' ? at : null)
      }
    } catch {
      // a missing or unreadable cache leaves the defaults
    }
  }

  function ensureCache(): Promise<void> {
    cacheRead ??= readCache()
    return cacheRead
  }

  async function fetchAndApply(): Promise<boolean> {
    try {
      const document = await fetchModulesDocument()
      const parsed = document === null ? null : parseModulesConfig(document)
      if (!parsed) {
        lastError.value = 'Liste okunamadı'
        return false
      }
      if (!isStale(parsed)) {
        const now = Date.now()
        apply(parsed, 'remote', now)
        remember(parsed, now)
      }
      lastError.value = ''
      return true
    } catch (error) {
      lastError.value = errorText(error, 'Bağlantı yok')
      return false
    }
  }

  /** Fetches the document and applies it; a call while one runs joins it. */
  function refresh(): Promise<boolean> {
    refreshing ??= fetchAndApply().finally(() => {
      refreshing = null
    })
    return refreshing
  }

  async function init() {
    await ensureCache()
    void refresh()
    if (!timerStarted) {
      timerStarted = true
      setInterval(() => void refresh(), MODULES_REFRESH_MS)
    }
  }

  /** Applies a document the service pushed; one that does not parse is ignored. */
  function applyPushed(document: unknown) {
    const parsed = parseModulesConfig(document)
    if (!parsed || isStale(parsed)) return
    const now = Date.now()
    apply(parsed, 'remote', now)
    remember(parsed, now)
  }

  function isDisabled(path: string): boolean {
    return isPathDisabled(path, disabled.value) || isPlatformHidden(path, platform.value)
  }

  return {
    disabled,
    message,
    source,
    fetchedAt,
    updatedAt,
    lastError,
    visibleNavigation,
    ensureCache,
    refresh,
    init,
    applyPushed,
    isDisabled,
  }
})
