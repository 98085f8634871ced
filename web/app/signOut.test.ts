// Signing out ends the page: the user's work outside the page ends while the token still counts,
// the back end ends every session, and only then does the token go and the page load anew.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setActivePinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/appPinia'

const world = vi.hoisted(() => ({
  steps: [] as string[],
  files: new Map<string, Map<string, unknown>>(),
}))

vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  isShell: () => true,
  invoke: async (command: string) => {
    world.steps.push(`${command} token=${String(world.files.get('auth.json')?.get('authToken') ?? null)}`)
    return null
  },
  listen: async () => () => {},
}))
vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name !== 'store') throw new Error(`no ${name} here`)
    return {
      load: async (file: string) => {
        const values = world.files.get(file) ?? new Map<string, unknown>()
        world.files.set(file, values)
        return {
          get: async (key: string) => values.get(key),
          set: async (key: string, value: unknown) => void values.set(key, value),
          delete: async (key: string) => values.delete(key),
          save: async () => {},
        }
      },
    }
  },
}))

const { useAuthStore } = await import('@/shared/stores/auth')
const { joinSignOut, pageExit } = await import('@/shared/signOut')
const { tokenStore } = await import('@/services/tokenStore')

beforeEach(async () => {
  setActivePinia(createAppPinia())
  world.steps = []
  world.files.clear()
  await tokenStore.set('token-of-A')
  pageExit.load = (path) => void world.steps.push(`load ${path}`)
})

describe('sign-out', () => {
  it('ends the user’s work and the back end’s sessions with the token still valid, then forgets the token and loads /home', async () => {
    const auth = useAuthStore()
    auth.token = 'token-of-A'
    const leave = joinSignOut('mail', async () => {
      world.steps.push(`mail disconnect token=${auth.token}`)
    })
    await auth.logout()
    leave()
    expect(world.steps).toEqual([
      'mail disconnect token=token-of-A',
      'app_end_sessions token=token-of-A',
      'sync_stop token=token-of-A',
      'load /home',
    ])
    expect(auth.token).toBeNull()
    expect(await tokenStore.get()).toBeNull()
  })

  it('a second sign-out while the first runs (a 401 arriving) joins it: the page goes once', async () => {
    const auth = useAuthStore()
    auth.token = 'token-of-A'
    await Promise.all([auth.logout(), auth.logout()])
    expect(world.steps.filter((step) => step.startsWith('load'))).toEqual(['load /home'])
    expect(world.steps.filter((step) => step.startsWith('app_end_sessions'))).toHaveLength(1)
  })
})
