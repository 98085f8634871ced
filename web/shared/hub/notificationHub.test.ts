import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

interface FakeConnection {
  url: string
  options: Record<string, unknown>
  delays: number[]
  level: number
  state: string
  handlers: string[]
  start: ReturnType<typeof vi.fn>
  stop: ReturnType<typeof vi.fn>
  onclose: (fn: () => void) => void
  onreconnecting: (fn: () => void) => void
  onreconnected: (fn: () => void) => void
  on: (name: string) => void
  fire: Record<string, () => void>
}

const built = vi.hoisted(() => [] as FakeConnection[])
const startResult = vi.hoisted(() => ({ next: () => Promise.resolve() as Promise<void> }))

vi.mock('@microsoft/signalr', () => {
  class HubConnectionBuilder {
    private connection = {} as FakeConnection
    withUrl(url: string, options: Record<string, unknown>) {
      Object.assign(this.connection, { url, options })
      return this
    }
    withAutomaticReconnect(delays: number[]) {
      this.connection.delays = delays
      return this
    }
    configureLogging(level: number) {
      this.connection.level = level
      return this
    }
    build() {
      const c = this.connection
      c.state = 'Disconnected'
      c.handlers = []
      c.fire = {}
      c.start = vi.fn(() => startResult.next().then(() => void (c.state = 'Connected')))
      c.stop = vi.fn(async () => void (c.state = 'Disconnected'))
      c.onclose = (fn) => (c.fire.close = fn)
      c.onreconnecting = (fn) => (c.fire.reconnecting = fn)
      c.onreconnected = (fn) => (c.fire.reconnected = fn)
      c.on = (name) => c.handlers.push(name)
      built.push(c)
      return c
    }
  }
  return { HubConnectionBuilder, HubConnectionState: { Disconnected: 'Disconnected' }, LogLevel: { Warning: 3 } }
})
const catchUp = vi.hoisted(() => vi.fn())
vi.mock('@/shared/hub/notificationHubMessages', () => ({
  wireNotificationHub: (c: { on(n: string): void }) => c.on('ReceiveNotification'),
  catchUpAfterConnect: catchUp,
}))
vi.mock('@/services/config', () => ({ SERVICE_ORIGIN: 'https://svc.example' }))

const { connectNotificationHub, disconnectNotificationHub, isHubDisconnected, notificationHub } = await import('./notificationHub')
const { useConnectivityStore } = await import('@/shared/stores/connectivity')

beforeEach(async () => {
  setActivePinia(createPinia())
  await disconnectNotificationHub()
  built.length = 0
  startResult.next = () => Promise.resolve()
  catchUp.mockReset()
})

describe('connectNotificationHub', () => {
  it('builds the connection the service expects and reports it up', async () => {
    await connectNotificationHub('a b/c')
    const [c] = built
    expect(c.url).toBe('https://svc.example/hubs/notifications?access_token=a%20b%2Fc')
    expect(c.options).toEqual({ withCredentials: false })
    expect(c.delays).toEqual([0, 2000, 5000, 10000, 30000])
    expect(c.level).toBe(3)
    expect(c.handlers).toEqual(['ReceiveNotification'])
    expect(useConnectivityStore().hubOk).toBe(true)

    c.fire.reconnecting()
    expect(useConnectivityStore().hubOk).toBe(false)
    c.fire.reconnected()
    expect(useConnectivityStore().hubOk).toBe(true)
  })

  it('connects without a token when signed out', async () => {
    await connectNotificationHub(null)
    expect(built[0].url).toBe('https://svc.example/hubs/notifications')
    expect(notificationHub().token).toBeNull()
  })

  it('two calls in a row end with one connection: the second waits for the first start and stops it', async () => {
    let release = () => {}
    startResult.next = () => new Promise<void>((resolve) => (release = resolve))
    const first = connectNotificationHub('t1')
    const second = connectNotificationHub('t2')
    await vi.waitFor(() => expect(built).toHaveLength(1))
    startResult.next = () => Promise.resolve()
    release()
    await Promise.all([first, second])
    expect(built).toHaveLength(2)
    expect(built[0].stop).toHaveBeenCalled()
    expect(notificationHub()).toMatchObject({ connection: built[1], token: 't2', starting: false })

    // The old connection closing later says nothing about the new one.
    built[0].fire.close()
    expect(useConnectivityStore().hubOk).toBe(true)
  })

  it('has the stores catch up each time its connection comes up, not when a start fails or an old one reconnects', async () => {
    await connectNotificationHub('t1')
    expect(catchUp.mock.calls).toEqual([['t1']])
    built[0].fire.reconnecting()
    built[0].fire.reconnected()
    expect(catchUp.mock.calls).toEqual([['t1'], ['t1']])

    startResult.next = () => Promise.reject(new Error('503'))
    await connectNotificationHub('t2')
    built[0].fire.reconnected()
    expect(catchUp).toHaveBeenCalledTimes(2)
    startResult.next = () => Promise.resolve()
    await connectNotificationHub(null)
    expect(catchUp.mock.calls.at(-1)).toEqual([null])
  })

  it('a failed start reports the hub down and counts as disconnected', async () => {
    startResult.next = () => Promise.reject(new Error('401'))
    await connectNotificationHub('t1')
    expect(useConnectivityStore().hubOk).toBe(false)
    expect(isHubDisconnected()).toBe(true)
  })
})
