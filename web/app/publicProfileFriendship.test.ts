// A public profile and the friends store meet only through the feature seam the app installs: the
// profile's buttons follow what the hub tells the store.
import { beforeEach, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { useAuthStore } = await import('@/shared/stores/auth')
const { friendsHooks } = await import('@/shared/featureSeams')
const { installFriendsServices } = await import('@/views/friends/friendsServices')
const PublicProfileView = (await import('@/views/profile/PublicProfileView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
})

it('a public profile follows the hub’s notice that the request was accepted, as the friends list does', async () => {
  const auth = useAuthStore()
  auth.token = 't1'
  auth.user = { id: 1, username: 'ayse', isAdmin: false, badge: 'none' }
  let status = { status: 'pending_sent', requestId: 5 }
  api.get.mockImplementation(async (path: string) => {
    if (path === '/auth/profile/mehmet') return ok({ id: 2, username: 'mehmet' })
    if (path === '/friends/status/2') return ok(status)
    return ok({})
  })
  const uninstall = installFriendsServices()
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/profile/:username', component: PublicProfileView }] })
  await router.push('/profile/mehmet')
  await router.isReady()
  const wrapper = mount({ render: () => h(PublicProfileView) }, { global: { plugins: [router] } })
  try {
    await flushPromises()
    expect(wrapper.find('.public-profile__actions').text()).toContain('İstek gönderildi · İptal')
    status = { status: 'friends', requestId: 5 }
    friendsHooks().accepted({ friendUsername: 'mehmet' })
    await flushPromises()
    expect(wrapper.find('.public-profile__actions').text()).toContain('Mesaj gönder')
  } finally {
    wrapper.unmount()
    uninstall()
  }
})
