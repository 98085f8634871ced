import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { RETURN_PATH_KEY } from '@/shared/stores/auth'
import { createAppRouter } from './router'
import { handleLinks, installDeepLinks } from '@/shared/deepLinks'
import { useModulesStore } from '@/shared/stores/modules'

// The route table is under test, not the views: every route shows the placeholder, so no
// navigation waits for a whole view to be compiled.
vi.mock('./routeViews', () => ({ ROUTE_VIEWS: {} }))

// The tests run as a plain browser: the platform is "web".
async function routerAt(path?: string) {
  const router = createAppRouter(createMemoryHistory())
  if (path) await router.push(path)
  return router
}

beforeEach(() => {
  setActivePinia(createPinia())
  sessionStorage.clear()
  localStorage.clear()
})

describe('route table', () => {
  it.each(['/', '/no/such/page'])('%s lands on /home', async (path) => {
    const router = await routerAt(path)
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it.each([
    ['/server/mail', '/server/mail', 'Sunucu — Mail', undefined],
    ['/media/watch-party/ABC', 'watch-party-room', 'Party ile İzle — Oda', undefined],
    ['/d/42', 'public-file', 'Paylaşılan dosya', undefined],
    ['/disabled', 'module-disabled', 'Modül kapalı', undefined],
    ['/login', 'login', undefined, 'auth'],
  ])('%s is the route %s', async (path, name, title, layout) => {
    const router = await routerAt(path)
    const route = router.currentRoute.value
    expect(route.name).toBe(name)
    expect(route.meta.title).toBe(title)
    expect(route.meta.layout).toBe(layout)
  })
})

describe('return path', () => {
  it('remembers the page left for an authentication screen, with its query', async () => {
    const router = await routerAt('/storage/files?folder=12')
    await router.push('/login')
    expect(sessionStorage.getItem(RETURN_PATH_KEY)).toBe('/storage/files?folder=12')
  })

  it('stores nothing for a first navigation to /login, nor from one auth screen to another', async () => {
    const router = await routerAt('/login')
    expect(sessionStorage.getItem(RETURN_PATH_KEY)).toBeNull()
    await router.push('/register')
    expect(sessionStorage.getItem(RETURN_PATH_KEY)).toBeNull()
  })
})

describe('module gating', () => {
  it('sends a platform-hidden page home, never to /disabled', async () => {
    const router = await routerAt('/home')
    useModulesStore().applyPushed({ disabled: ['/server/ssh'], message: 'Bakım' })
    await router.push('/server/ssh')
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })

  it('explains a closed page when the document has a message', async () => {
    const router = await routerAt('/home')
    useModulesStore().applyPushed({ disabled: ['/server/mail'], message: 'Bakım' })
    await router.push('/server/mail')
    expect(router.currentRoute.value.fullPath).toBe('/disabled?from=/server/mail')
  })

  it('sends a closed page home when the document has no message', async () => {
    const router = await routerAt('/home')
    useModulesStore().applyPushed(['community'])
    await router.push('/community/feed')
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })

  it.each(['/Server/Mail', '/SERVER/MAIL', '/server/Mail/', '/Media/Watch-Party/ABC'])(
    'cannot be passed by writing %s in other letter case',
    async (path) => {
      const router = await routerAt('/home')
      useModulesStore().applyPushed({ disabled: ['server', 'media'], message: '' })
      await router.push(path)
      expect(router.currentRoute.value.path).toBe('/home')
    },
  )

  it('cannot be passed by a deep link in other letter case', async () => {
    const router = await routerAt('/home')
    await installDeepLinks(router)
    useModulesStore().applyPushed({ disabled: ['server'], message: 'Bakım' })
    await handleLinks(['trevix://app/Server/Mail'])
    expect(router.currentRoute.value.path).toBe('/home')
    await handleLinks(['trevix://app/server/mail'])
    expect(router.currentRoute.value.fullPath).toBe('/disabled?from=/server/mail')
  })

  it('reads the cache before the first navigation', async () => {
    localStorage.setItem('modules.cache', JSON.stringify({ disabled: ['/server/mail'], message: 'x', updatedAt: null, fetchedAt: 1 }))
    const router = await routerAt('/server/mail')
    expect(router.currentRoute.value.path).toBe('/disabled')
  })
})
