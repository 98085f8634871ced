import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'

const invoke = vi.hoisted(() => vi.fn())
vi.mock('@/platform', () => ({ invoke, isShell: () => true }))
vi.mock('@/services/config', () => ({ SERVICE_ORIGIN: 'https://svc.example', API_BASE: 'https://svc.example/api' }))
const hub = vi.hoisted(() => ({
  state: { connection: null as object | null, token: null as string | null, starting: false },
  disconnected: true,
  connect: vi.fn(),
}))
vi.mock('@/shared/hub/notificationHub', () => ({
  connectNotificationHub: (token: string | null) => {
    hub.connect(token)
    hub.state = { connection: {}, token, starting: false }
    hub.disconnected = false
    return Promise.resolve()
  },
  notificationHub: () => hub.state,
  isHubDisconnected: () => hub.disconnected,
}))

const { startSessionServices, resetSessionServices, HUB_CHECK_MS } = await import('./sessionServices')
const { useAuthStore } = await import('@/shared/stores/auth')
const { installFriendsHooks } = await import('@/shared/featureSeams')

const loadAll = vi.fn()
let restore = () => {}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  resetSessionServices()
  invoke.mockReset().mockRejectedValue(new Error('Command sync_start not found'))
  hub.state = { connection: null, token: null, starting: false }
  hub.disconnected = true
  hub.connect.mockReset()
  loadAll.mockReset()
  restore = installFriendsHooks({ loadAll })
})
afterEach(() => {
  restore()
  vi.useRealTimers()
})

describe('per-user services', () => {
  it('wait for ready, follow the token, and ignore the missing commands', async () => {
    const auth = useAuthStore()
    startSessionServices()
    expect(hub.connect).not.toHaveBeenCalled()

    auth.ready = true
    await nextTick()
    expect(hub.connect).toHaveBeenLastCalledWith(null)
    expect(invoke).toHaveBeenCalledWith('sync_stop', undefined)

    auth.token = 't1'
    await nextTick()
    expect(hub.connect).toHaveBeenLastCalledWith('t1')
    expect(loadAll).toHaveBeenCalledTimes(1)
    // Sync and the clipboard wait for the user: each account has its own device here.
    expect(invoke).not.toHaveBeenCalledWith('sync_start', expect.anything())
    expect(invoke).not.toHaveBeenCalledWith('clip_start', undefined)
    auth.user = { id: 3, username: 'emre', isAdmin: false, badge: 'none' }
    await nextTick()
    expect(invoke).toHaveBeenCalledWith('sync_start', { token: 't1', api: 'https://svc.example', account: '3' })
    expect(invoke).toHaveBeenCalledWith('clip_start', undefined)
    expect(loadAll).toHaveBeenCalledTimes(1)

    auth.token = null
    auth.user = null
    await nextTick()
    expect(hub.connect).toHaveBeenLastCalledWith(null)
    expect(hub.connect).toHaveBeenCalledTimes(3)
    expect(invoke).toHaveBeenLastCalledWith('sync_stop', undefined)

    // Another account signs in: sync starts for it, never with the one before.
    invoke.mockClear()
    auth.token = 't2'
    auth.user = { id: 'mehmet-7', username: 'mehmet', isAdmin: false, badge: 'none' }
    await nextTick()
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'sync_start')).toEqual([
      ['sync_start', { token: 't2', api: 'https://svc.example', account: 'mehmet-7' }],
    ])
  })

  it("reads the sync configuration and clipboard settings only once the account's start is answered", async () => {
    // Until then the back end may hold nobody's data, or still be moving the earlier data under
    // this account: a view reading it would offer a set-up the account does not need.
    let answerStart = () => {}
    invoke.mockImplementation((cmd: string) =>
      cmd === 'sync_start' ? new Promise((resolve) => (answerStart = () => resolve(null))) : Promise.resolve({ deviceId: 5 }),
    )
    const auth = useAuthStore()
    auth.ready = true
    auth.token = 't1'
    auth.user = { id: 3, username: 'emre', isAdmin: false, badge: 'none' }
    startSessionServices()
    await nextTick()
    const { readSyncConfig } = await import('@/views/sync/syncApi')
    const { clipboardApi } = await import('@/views/sync/clipboardApi')
    const reads = Promise.all([readSyncConfig(), clipboardApi.settings()])
    await vi.advanceTimersByTimeAsync(0)
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['sync_start', 'clip_start'])
    answerStart()
    expect(await reads).toEqual([{ deviceId: 5 }, { deviceId: 5 }])
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['sync_start', 'clip_start', 'sync_config', 'clip_settings'])
  })

  it('rebuilds a disconnected hub every 60 seconds, but not while a start runs', async () => {
    const auth = useAuthStore()
    auth.ready = true
    auth.token = 't1'
    startSessionServices()
    await nextTick()
    expect(hub.connect).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(HUB_CHECK_MS)
    expect(hub.connect).toHaveBeenCalledTimes(1)

    hub.disconnected = true
    hub.state.starting = true
    await vi.advanceTimersByTimeAsync(HUB_CHECK_MS)
    expect(hub.connect).toHaveBeenCalledTimes(1)

    hub.state.starting = false
    await vi.advanceTimersByTimeAsync(HUB_CHECK_MS)
    expect(hub.connect).toHaveBeenCalledTimes(2)
    expect(hub.connect).toHaveBeenLastCalledWith('t1')
  })
})
