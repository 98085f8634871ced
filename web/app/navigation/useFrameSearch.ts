// The search box's hits for a query: pages at once, the user's files and shares 300 ms after
// the last change, and only the answers of the latest run.
import { computed, onScopeDispose, shallowRef, watch, type Ref } from 'vue'
import { frameServices, type IncomingShare } from '@/shared/frameServices'
import { useModulesStore } from '@/shared/stores/modules'
import { latestRequest, type RequestTicket } from '@/shared/loads/latestRequest'
import { fileHits, pageHits, shareHits, MAX_FILE_HITS, type SearchHit } from './search'

export const REMOTE_SEARCH_DELAY_MS = 300
export const SHARES_FRESH_MS = 30_000
export const MIN_REMOTE_QUERY = 2

// The pages file and share hits lead to: a closed one is neither asked nor listed.
const FILES_PAGE = '/storage/files'
const SHARES_PAGE = '/storage/shared'

export function useFrameSearch(query: Ref<string>) {
  const modules = useModulesStore()
  // The frame outlives a sign-out: what was found for the user who left goes with them.
  const files = shallowRef<SearchHit[]>([])
  const shares = shallowRef<SearchHit[]>([])
  const searching = shallowRef(false)
  const remoteSearch = latestRequest()
  let timer: ReturnType<typeof setTimeout> | undefined
  const sharesCopy = shallowRef<{ at: number; shares: IncomingShare[] } | null>(null)

  const filesOpen = computed(() => !modules.isDisabled(FILES_PAGE))
  const sharesOpen = computed(() => !modules.isDisabled(SHARES_PAGE))
  const pages = computed(() => pageHits(query.value, modules.visibleNavigation))
  // Gating may close a page while its hits are shown.
  const hits = computed(() => [
    ...pages.value,
    ...(filesOpen.value ? files.value : []),
    ...(sharesOpen.value ? shares.value : []),
  ])

  async function storageResults(text: string) {
    if (!filesOpen.value) return []
    const answer = await frameServices().search.storageSearch(text, MAX_FILE_HITS)
    return answer.ok ? (answer.data?.results ?? []) : []
  }

  async function incomingShares(): Promise<IncomingShare[]> {
    if (!sharesOpen.value) return []
    const copy = sharesCopy.value
    if (copy && Date.now() - copy.at < SHARES_FRESH_MS) return copy.shares
    const answer = await frameServices().search.sharedWithMe()
    if (!answer.ok) return []
    const fresh = { at: Date.now(), shares: answer.data?.shares ?? [] }
    sharesCopy.value = fresh
    return fresh.shares
  }

  async function searchRemote(request: RequestTicket, text: string) {
    const [foundFiles, foundShares] = await Promise.all([storageResults(text), incomingShares()])
    if (!request.current) return
    files.value = fileHits(foundFiles)
    shares.value = shareHits(text, foundShares)
    searching.value = false
  }

  watch(query, (text) => {
    clearTimeout(timer)
    const request = remoteSearch.begin()
    files.value = []
    shares.value = []
    const trimmed = text.trim()
    searching.value =
      frameServices().auth.isAuthenticated &&
      trimmed.length >= MIN_REMOTE_QUERY &&
      (filesOpen.value || sharesOpen.value)
    if (!searching.value) return
    timer = setTimeout(() => {
      searchRemote(request, trimmed).catch(() => {
        if (request.current) searching.value = false
      })
    }, REMOTE_SEARCH_DELAY_MS)
  })

  onScopeDispose(() => clearTimeout(timer))

  return { hits, searching }
}
