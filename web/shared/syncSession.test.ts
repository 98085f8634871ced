import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const platform = vi.hoisted(() => ({ invoke: vi.fn(), isShell: vi.fn(() => true) }))
vi.mock('@/platform', () => platform)
vi.mock('@/services/config', () => ({ SERVICE_ORIGIN: 'https://svc.example', API_BASE: 'https://svc.example/api' }))

const { startSync, syncStarted } = await import('./syncSession')
const { useAuthStore } = await import('@/shared/stores/auth')

const user = (id: number | string) => ({ id, username: 'emre', isAdmin: false, badge: 'none' as const })

beforeEach(() => {
  setActivePinia(createPinia())
  platform.invoke.mockReset().mockResolvedValue(null)
  platform.isShell.mockReturnValue(true)
})

describe('startSync', () => {
  it.each([
    [3, '3'],
    ['mehmet-7', 'mehmet-7'],
    [0, '0'],
  ])('starts sync for the signed-in account %j', async (id, account) => {
    const auth = useAuthStore()
    auth.token = 'tok'
    auth.user = user(id)
    await startSync()
    expect(platform.invoke.mock.calls).toEqual([['sync_start', { token: 'tok', api: 'https://svc.example', account }]])
  })

  it.each([
    ['no user known yet', 'tok', null, true],
    ['no token', null, user(3), true],
    ['outside the shell', 'tok', user(3), false],
  ])('starts nothing with %s', async (_, token, signedIn, shell) => {
    const auth = useAuthStore()
    auth.token = token
    auth.user = signedIn
    platform.isShell.mockReturnValue(shell)
    await startSync()
    expect(platform.invoke).not.toHaveBeenCalled()
  })

  it('lets readers wait for the latest start; a failed one is logged and ends the wait', async () => {
    const auth = useAuthStore()
    auth.token = 'tok'
    auth.user = user(3)
    let fail: (reason: unknown) => void = () => {}
    platform.invoke.mockImplementation(() => new Promise((_, reject) => (fail = reject)))
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    void startSync()
    let waited = false
    const waiting = syncStarted().then(() => (waited = true))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(waited).toBe(false)
    fail('client')
    await waiting
    expect(error).toHaveBeenCalledWith('sync_start', 'client')
    error.mockRestore()
  })
})
