// Mounting helpers for the frame's component tests: a memory router with stateful stand-in
// views, PrimeVue's tooltip, a fresh Pinia and controllable frame services.
import { vi } from 'vitest'
import { setActivePinia, type Pinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/appPinia'
import { mount } from '@vue/test-utils'
import { defineComponent, h, reactive, ref, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import { NAVIGATION } from '@/shared/navigation/navigation'
import { installFrameServices, type FrameServices } from '@/shared/frameServices'

/** A view with a counter, to tell a kept instance from a new one. */
export const CounterView = defineComponent({
  name: 'CounterView',
  setup() {
    const count = ref(0)
    return () => h('button', { 'data-test': 'counter', onClick: () => count.value++ }, String(count.value))
  },
})

export function frameRouter(): Router {
  const paths = [...NAVIGATION.flatMap((group) => group.children.map((item) => item.path)), '/disabled', '/profile', '/login', '/locked']
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      ...paths.map((path) => ({ path, component: CounterView, meta: path === '/login' || path === '/locked' ? { layout: 'auth' as const } : {} })),
      { path: '/:rest(.*)*', redirect: '/home' },
    ],
  })
}

/** Frame services whose fields tests can change; every method is a spy. */
export function fakeFrameServices(signedIn = false) {
  const services = {
    auth: reactive({
      isAuthenticated: signedIn,
      user: signedIn ? { id: 1, username: 'ayse', avatarFileId: null as string | null } : null,
      init: vi.fn(),
      startSessionServices: vi.fn(),
      setLocked: vi.fn(),
      logout: vi.fn(async () => {
        services.auth.isAuthenticated = false
        services.auth.user = null
      }),
    }),
    notifications: reactive({ unread: 2, hydrate: vi.fn(), markAllRead: vi.fn() }),
    downloads: reactive({ unseenCount: 0, activeCount: 3, panelOpen: false, hydrate: vi.fn(), markSeen: vi.fn() }),
    friends: reactive({ badge: 1, panelOpen: false }),
    assistant: { installReplyWatcher: vi.fn(), open: vi.fn() },
    notes: { trackVisit: vi.fn(), trackLeave: vi.fn() },
    panels: {
      NotificationsPanel: panel('notifications-panel'),
      DownloadsPanel: panel('downloads-panel'),
      FriendsPanel: panel('friends-panel'),
    },
  } satisfies Partial<FrameServices>
  return services
}

function panel(name: string): Component {
  return defineComponent({
    emits: ['navigate'],
    setup: (_, { emit }) => () => h('button', { 'data-test': name, onClick: () => emit('navigate') }, name),
  })
}

export interface FrameMount {
  pinia: Pinia
  router: Router
  services: ReturnType<typeof fakeFrameServices>
  restore: () => void
}

export async function prepareFrame({ path = '/home', signedIn = false } = {}): Promise<FrameMount> {
  const pinia = createAppPinia()
  setActivePinia(pinia)
  const services = fakeFrameServices(signedIn)
  const restore = installFrameServices(services)
  const router = frameRouter()
  await router.push(path)
  return { pinia, router, services, restore }
}

export function mountInFrame(component: Component, frame: FrameMount) {
  return mount(component, {
    attachTo: document.body,
    global: { plugins: [frame.pinia, frame.router, PrimeVue], directives: { tooltip: Tooltip } },
  })
}
