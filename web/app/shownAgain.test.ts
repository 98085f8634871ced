// Every page is kept alive while the user visits others: a page that shows the service's lists
// reads them again when it is shown again (another computer may have changed them), and only
// then: the first showing comes with the mount's own reads.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h, KeepAlive, nextTick, ref, type Component } from 'vue'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke: vi.fn(async () => null), isShell: () => true }))

const { useAuthStore } = await import('@/shared/stores/auth')

const views: [string, () => Promise<{ default: Component }>][] = [
  ['notes', () => import('@/views/notes/NotesView.vue')],
  ['storage', () => import('@/views/storage/StorageView.vue')],
  ['shared with me', () => import('@/views/storage/friend-shares/SharedWithMeView.vue')],
  ['mail', () => import('@/views/mail/MailView.vue')],
  ['community apps', () => import('@/views/community/CommunityAppsView.vue')],
  ['community scripts', () => import('@/views/community/CommunityScriptsView.vue')],
  ['games', () => import('@/views/games/GameManagerView.vue')],
  ['watch party lobby', () => import('@/views/watchparty/WatchPartyLobby.vue')],
]

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  vi.clearAllMocks()
  api.get.mockResolvedValue({ ok: true, status: 200, data: [] })
  api.post.mockResolvedValue({ ok: true, status: 200, data: {} })
  api.getBlob.mockResolvedValue({ ok: false, status: 404, error: 'yok' })
})

const reads = () => api.get.mock.calls.map((call) => String(call[0]))

describe('a page kept alive', () => {
  it.each(views)('%s reads its lists again each time it is shown again, and not when it is first shown', async (_, load) => {
    const view = (await load()).default
    const Other = defineComponent({ name: 'Other', render: () => h('p', 'başka sayfa') })
    const showing = ref<'view' | 'other'>('view')
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Other }] })
    await router.push('/sayfa')
    const wrapper = mount(
      defineComponent({ render: () => h(KeepAlive, null, [h(showing.value === 'view' ? view : Other, { key: showing.value })]) }),
      { global: { plugins: [router], directives: { tooltip: {} } }, attachTo: document.body },
    )
    await flushPromises()
    const onMount = reads()
    const viewText = wrapper.text()
    expect(onMount.length, String(onMount)).toBeGreaterThan(0)
    // Mounting reads each list once.
    expect(new Set(onMount).size).toBe(onMount.length)

    showing.value = 'other'
    await nextTick()
    await flushPromises()
    expect(reads()).toEqual(onMount)

    for (let again = 1; again <= 2; again++) {
      const before = reads().length
      // While the reads are on their way, the page shows what it showed: no "Yükleniyor…" in
      // place of its list (which would lose the scroll position).
      const answers: (() => void)[] = []
      api.get.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve({ ok: true, status: 200, data: [] }))))
      showing.value = 'view'
      await nextTick()
      await flushPromises()
      expect(wrapper.text()).toBe(viewText)
      for (const answer of answers) answer()
      await flushPromises()
      const since = reads().slice(before)
      expect(since.length, String(reads())).toBeGreaterThan(0)
      expect(since.every((path) => onMount.includes(path))).toBe(true)
      showing.value = 'other'
      await nextTick()
      await flushPromises()
    }
    wrapper.unmount()
  })
})
