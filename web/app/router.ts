// The route table, generated in part from NAVIGATION, and the guards every navigation passes.
import {
  createRouter,
  createWebHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import { NAVIGATION, joinLabels } from '@/shared/navigation/navigation'
import { isPlatformHidden } from '@/shared/navigation/gating'
import { platform } from '@/shared/stores/platformState'
import { useModulesStore } from '@/shared/stores/modules'
import { RETURN_PATH_KEY } from '@/shared/stores/auth'
import { ROUTE_VIEWS, type LazyView } from './routeViews'
import ModuleDisabledPage from './pages/ModuleDisabledPage.vue'

declare module 'vue-router' {
  interface RouteMeta {
    /** "auth" marks the authentication screens, shown without the frame. */
    layout?: 'auth'
    title?: string
  }
}

const placeholder: LazyView = () => import('./pages/PlaceholderPage.vue')

function view(path: string): LazyView {
  return ROUTE_VIEWS[path] ?? placeholder
}

function authRoute(path: string, name: string): RouteRecordRaw {
  return { path, name, component: view(path), meta: { layout: 'auth' } }
}

function titledRoute(path: string, name: string, title: string): RouteRecordRaw {
  return { path, name, component: view(path), meta: { title } }
}

const navigationRoutes: RouteRecordRaw[] = NAVIGATION.flatMap((group) =>
  group.children.map((item) => titledRoute(item.path, item.path, joinLabels(group, item))),
)

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  authRoute('/login', 'login'),
  authRoute('/register', 'register'),
  authRoute('/verify', 'verify'),
  authRoute('/locked', 'locked'),
  authRoute('/forgot', 'forgot'),
  { path: '/disabled', name: 'module-disabled', component: ModuleDisabledPage, meta: { title: 'Modül kapalı' } },
  ...navigationRoutes,
  titledRoute('/media/watch-party/:code', 'watch-party-room', 'Party ile İzle — Oda'),
  titledRoute('/profile', 'profile', 'Profilim'),
  titledRoute('/assistant', 'assistant', 'Asistan'),
  titledRoute('/profile/:username', 'public-profile', 'Profil'),
  titledRoute('/share/:code', 'public-share', 'Paylaşılan dosya'),
  titledRoute('/d/:id', 'public-file', 'Paylaşılan dosya'),
  // The shell serves index.html for every unknown path, so unknown routes land here.
  { path: '/:pathMatch(.*)*', redirect: '/home' },
]

/**
 * Remembers the page the user leaves for an authentication screen, so that signing in can
 * return there. Only a real page counts: not the first navigation, not another auth screen.
 */
export function rememberReturnPath(
  to: RouteLocationNormalized,
  from: RouteLocationNormalized,
  storage: () => Storage = () => window.sessionStorage,
) {
  if (to.meta.layout !== 'auth' || from.meta.layout === 'auth' || from.matched.length === 0) return
  try {
    storage().setItem(RETURN_PATH_KEY, from.fullPath)
  } catch {
    // without session storage there is simply no way back
  }
}

/** Where gating sends a navigation to `to`, or true when it may go ahead. */
export async function gateNavigation(to: RouteLocationNormalized): Promise<true | RouteLocationRaw> {
  const modules = useModulesStore()
  await modules.ensureCache()
  if (to.path === '/disabled' || !modules.isDisabled(to.path)) return true
  if (isPlatformHidden(to.path, platform.value)) return '/home'
  if (modules.message) return { path: '/disabled', query: { from: to.path } }
  return '/home'
}

export function createAppRouter(history: RouterHistory = createWebHistory()) {
  // Paths match exactly as written: gating compares them exactly, so "/Server/Mail" must not
  // reach the Mail view while "/server/mail" is closed (it falls to the catch-all instead).
  const router = createRouter({ history, routes, sensitive: true })
  router.beforeEach((to, from) => {
    rememberReturnPath(to, from)
  })
  router.beforeEach(gateNavigation)
  return router
}
