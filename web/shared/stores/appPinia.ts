// The page's Pinia. Stores need no reset at sign-out: the sign-out loads the page anew
// (shared/signOut.ts), so no store outlives the user it was filled for.
import { createPinia, type Pinia } from 'pinia'
import { createApp, type App } from 'vue'

/** The page's Pinia, installed in `app` (a test without a page gets an application of its own). */
export function createAppPinia(app: App = createApp({})): Pinia {
  const pinia = createPinia()
  app.use(pinia)
  return pinia
}
