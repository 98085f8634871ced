import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const shell = vi.hoisted(() => ({ on: false }))
vi.mock('@/platform', () => ({ isShell: () => shell.on }))
const saved = vi.hoisted(() => ({ value: null as unknown, read: vi.fn(), write: vi.fn() }))
vi.mock('@/services/persistedValue', () => ({
  persistedValue: () => ({ read: saved.read, write: saved.write }),
}))
const win = vi.hoisted(() => ({ isVisible: vi.fn(), isFocused: vi.fn(), isMinimized: vi.fn() }))
const notifier = vi.hoisted(() => ({ isPermissionGranted: vi.fn(), requestPermission: vi.fn(), sendNotification: vi.fn() }))
vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => (name === 'window' ? win : notifier),
}))

const { useNotificationsStore, resetNotificationPermission, osBody } = await import('./notifications')

const item = (title: string, extra = {}) => ({ kind: 'info' as const, title, message: '', source: 'system' as const, ...extra })

beforeEach(() => {
  setActivePinia(createPinia())
  resetNotificationPermission()
  shell.on = false
  saved.read.mockReset().mockResolvedValue(null)
  saved.write.mockReset().mockResolvedValue(undefined)
  win.isVisible.mockReset().mockResolvedValue(true)
  win.isFocused.mockReset().mockResolvedValue(true)
  win.isMinimized.mockReset().mockResolvedValue(false)
  notifier.isPermissionGranted.mockReset().mockResolvedValue(true)
  notifier.requestPermission.mockReset().mockResolvedValue('granted')
  notifier.sendNotification.mockReset().mockResolvedValue(undefined)
})
afterEach(() => vi.useRealTimers())

describe('the list', () => {
  it('keeps 200, dropping the oldest; an item with a known id moves to the top as unread', () => {
    const store = useNotificationsStore()
    for (let i = 1; i <= 201; i++) store.add(item(`n${i}`, { id: `id${i}` }))
    expect(store.items).toHaveLength(200)
    expect(store.items[0].id).toBe('id201')
    expect(store.items.at(-1)!.id).toBe('id2')

    store.markAllRead()
    store.add(item('again', { id: 'id50' }))
    expect(store.items).toHaveLength(200)
    expect(store.items[0]).toMatchObject({ id: 'id50', title: 'again', read: false })
    expect(store.items.filter((x) => x.id === 'id50')).toHaveLength(1)
    expect(store.unread).toBe(1)
  })

  it('saves every change and gives each unnamed item its own id', () => {
    const store = useNotificationsStore()
    const a = store.add(item('a'))
    const b = store.add(item('b'))
    expect(a.id).not.toBe(b.id)
    store.markRead(a.id)
    store.markRead(a.id) // already read: nothing to save
    store.remove(b.id)
    store.clear()
    expect(saved.write).toHaveBeenCalledTimes(5)
    expect(saved.write.mock.calls.at(-1)![0]).toEqual([])
  })

  it('hydrates once, merging what was added before and ordering by time', async () => {
    saved.read.mockResolvedValue([
      { id: 'old', kind: 'info', title: 'eski', message: '', source: 'system', at: 1000, read: true },
      { id: 'dup', kind: 'info', title: 'kayıtlı', message: '', source: 'system', at: 3000, read: true },
      { bogus: true },
    ])
    const store = useNotificationsStore()
    store.add(item('yeni', { id: 'dup', at: 2000 }))
    await store.hydrate()
    await store.hydrate()
    expect(store.items.map((x) => [x.id, x.title])).toEqual([
      ['dup', 'yeni'],
      ['old', 'eski'],
    ])
    expect(saved.read).toHaveBeenCalledTimes(1)
  })

  it('counts an unreadable store as empty', async () => {
    saved.read.mockRejectedValue(new Error('bozuk'))
    const store = useNotificationsStore()
    await store.hydrate()
    expect(store.items).toEqual([])
  })
})

describe('toasts', () => {
  it('shows three, newest first, each gone 5 s after it came', () => {
    vi.useFakeTimers()
    const store = useNotificationsStore()
    store.add(item('1', { id: '1' }))
    vi.advanceTimersByTime(1000)
    store.add(item('2', { id: '2' }))
    store.add(item('3', { id: '3' }))
    store.add(item('4', { id: '4' }))
    expect(store.toasts.map((t) => t.id)).toEqual(['4', '3', '2'])
    vi.advanceTimersByTime(4999)
    expect(store.toasts).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(store.toasts).toHaveLength(0)
    expect(store.items).toHaveLength(4)
  })

  it('a repeated id restarts its toast', () => {
    vi.useFakeTimers()
    const store = useNotificationsStore()
    store.add(item('a', { id: 'x' }))
    vi.advanceTimersByTime(4000)
    store.add(item('b', { id: 'x' }))
    vi.advanceTimersByTime(4000)
    expect(store.toasts.map((t) => t.title)).toEqual(['b'])
  })
})

describe('OS notification', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

  it.each([
    ['hidden', { visible: false }, true],
    ['unfocused', { focused: false }, true],
    ['minimized', { minimized: true }, true],
    ['in front', {}, false],
    ['unknown (the question failed)', { fails: true }, false],
  ])('window %s → shown: %s', async (_, state: { visible?: boolean; focused?: boolean; minimized?: boolean; fails?: boolean }, shown) => {
    shell.on = true
    win.isVisible.mockResolvedValue(state.visible ?? true)
    win.isFocused.mockResolvedValue(state.focused ?? true)
    win.isMinimized.mockResolvedValue(state.minimized ?? false)
    if (state.fails) win.isVisible.mockRejectedValue(new Error('no window'))
    useNotificationsStore().add(item('Başlık', { message: 'x' }))
    await settle()
    expect(notifier.sendNotification).toHaveBeenCalledTimes(shown ? 1 : 0)
    expect(useNotificationsStore().toasts).toHaveLength(1)
  })

  it('cuts a long body, asks for permission once and keeps the answer', async () => {
    shell.on = true
    win.isVisible.mockResolvedValue(false)
    notifier.isPermissionGranted.mockResolvedValue(false)
    notifier.requestPermission.mockResolvedValue('denied')
    const store = useNotificationsStore()
    const long = 'ç'.repeat(250)
    store.add(item('a', { message: long }))
    store.add(item('b', { message: long }))
    await settle()
    expect(notifier.requestPermission).toHaveBeenCalledTimes(1)
    expect(notifier.sendNotification).not.toHaveBeenCalled()
    expect(store.items[0].message).toBe(long)

    resetNotificationPermission()
    notifier.requestPermission.mockResolvedValue('granted')
    store.add(item('c', { message: long }))
    await settle()
    expect(notifier.sendNotification).toHaveBeenCalledWith({ title: 'c', body: `${'ç'.repeat(197)}…` })
  })

  it.each([
    [200, 200],
    [201, 198],
  ])('a %i-character body is sent as %i characters', (length, sent) => {
    expect(osBody('x'.repeat(length))).toHaveLength(sent)
  })

  it('is never shown in a browser', async () => {
    win.isVisible.mockResolvedValue(false)
    useNotificationsStore().add(item('a'))
    await settle()
    expect(notifier.sendNotification).not.toHaveBeenCalled()
  })
})
