import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const invoke = vi.hoisted(() => vi.fn())
vi.mock('@/platform', () => ({ invoke, isShell: () => true }))
const checkForUpdate = vi.hoisted(() => vi.fn())
vi.mock('@/shared/updater', () => ({ checkForUpdate }))
vi.mock('@/services/config', () => ({ SERVICE_ORIGIN: 'https://svc.example', API_BASE: 'https://svc.example/api' }))

const { catchUpAfterConnect, notificationHubHandlers, wireNotificationHub } = await import('./notificationHubMessages')
const { useNotificationsStore } = await import('@/shared/stores/notifications')
const { useAuthStore } = await import('@/shared/stores/auth')
const { installFriendsHooks } = await import('@/shared/featureSeams')

const NOW = Date.parse('2024-06-01T10:00:00Z')
let restoreFriends = () => {}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] })
  invoke.mockReset().mockResolvedValue(undefined)
})
afterEach(() => {
  vi.useRealTimers()
  restoreFriends()
})

function handle(name: string, ...args: unknown[]) {
  notificationHubHandlers()[name](...args)
  return useNotificationsStore().items
}

describe('notification hub messages', () => {
  it('registers all 26 messages, the frame ones among them', () => {
    const names: string[] = []
    wireNotificationHub({ on: (name) => names.push(name) })
    expect(names).toHaveLength(26)
    expect(names).toEqual(expect.arrayContaining(['ModulesChanged', 'AppUpdateAvailable', 'ReceiveNotification', 'UserUpdated']))
  })

  it('answers no message: the hub reports a returned value as an error', () => {
    const answers: unknown[] = []
    wireNotificationHub({ on: (_name, handler) => answers.push(handler({ name: 'Laptop', message: 'm' })) })
    expect(answers.length).toBeGreaterThan(0)
    expect(answers.filter((answer) => answer !== undefined)).toEqual([])
  })

  it.each<[string, unknown, Record<string, unknown>]>([
    [
      'ReceiveNotification',
      { type: 'critical', message: 'm', timestamp: '2024-05-01T08:00:00Z' },
      { kind: 'info', title: 'Bildirim', message: 'm', source: 'system', at: Date.parse('2024-05-01T08:00:00Z') },
    ],
    ['ReceiveToast', { type: 'warning', message: 'dikkat', timestamp: 'dün' }, { kind: 'warning', title: 'Bildirim', message: 'dikkat', at: NOW }],
    [
      'ReceiveReminder',
      { noteTitle: 'Alışveriş', message: 'süt' },
      { kind: 'warning', title: 'Hatırlatıcı: Alışveriş', source: 'reminder', path: '/storage/notes' },
    ],
    ['ReceiveReminder', { message: 'süt' }, { title: 'Hatırlatıcı' }],
    ['ReceiveServiceReminder', { message: 'x' }, { title: 'Servis hatırlatıcı (servis)' }],
    [
      'ReceiveFileShare',
      { itemType: 'file', ownerUsername: 'mehmet', itemName: 'rapor.pdf' },
      { title: 'Yeni paylaşım', message: 'mehmet sizinle bir dosya paylaştı: rapor.pdf', source: 'share', path: '/storage/shared' },
    ],
    [
      'ReceiveSharedFolderUpdate',
      { actionByUsername: 'ali', action: 'remove', fileName: 'a.txt' },
      { message: 'ali bir dosya sildi: a.txt', source: 'share' },
    ],
    [
      'SyncDeviceAdded',
      {},
      { title: 'Yeni cihaz', message: "Bir cihaz senkrona eklendi. Aynalamak için Senkronizasyon'a bak.", path: '/storage/sync' },
    ],
    ['SyncShareAdded', { path: 'Projeler' }, { message: 'Bir arkadaşın seninle senkron paylaştı: Projeler', source: 'sync' }],
    ['UserUpdated', { badge: 'gold' }, { kind: 'success', title: 'Profil', message: 'Rozetiniz güncellendi: gold' }],
    ['FriendRequestAccepted', { friendUsername: 'ali' }, { kind: 'success', message: 'ali isteğinizi kabul etti', source: 'friend' }],
  ])('%s %j', (name, payload, expected) => {
    const [added] = handle(name, payload)
    expect(added).toMatchObject(expected)
  })

  it('adds nothing for UserUpdated without a badge', () => {
    expect(handle('UserUpdated', {})).toEqual([])
  })

  it('sends the sync commands; a conflict also tells the user', async () => {
    for (const name of ['SyncChanged', 'SyncDeviceRevoked', 'SyncRootsChanged']) handle(name)
    const [conflict] = handle('SyncConflict', { path: 'a/b.txt' })
    expect(conflict.message).toBe('a/b.txt iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar')
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(['sync_pull_now', 'sync_pull_now', 'sync_pull_now', 'sync_pull_now'])

    // Changed ignore rules start sync again for the signed-in account, and only once it is known.
    const auth = useAuthStore()
    auth.token = 'tok'
    handle('SyncIgnoreChanged')
    expect(invoke).not.toHaveBeenCalledWith('sync_start', expect.anything())
    auth.user = { id: 42, username: 'emre', isAdmin: false, badge: 'none' }
    handle('SyncIgnoreChanged')
    expect(invoke).toHaveBeenLastCalledWith('sync_start', { token: 'tok', api: 'https://svc.example', account: '42' })
  })

  it('hands a clipboard item to the back end and tells the user only when it took it', async () => {
    const events: unknown[] = []
    const listener = (event: Event) => events.push((event as CustomEvent).detail)
    window.addEventListener('clip:event', listener)
    const clip = { kind: 'text', text: 'x'.repeat(100), deviceName: 'Telefon' }
    invoke.mockResolvedValueOnce(true)
    handle('ClipboardAdded', clip)
    await vi.waitFor(() => expect(useNotificationsStore().items).toHaveLength(1))
    expect(useNotificationsStore().items[0].message).toBe(`Telefon: ${'x'.repeat(80)} panona alındı`)
    expect(invoke).toHaveBeenCalledWith('clip_received', { item: clip })

    invoke.mockResolvedValueOnce(false)
    handle('ClipboardAdded', { kind: 'file', fileName: 'a.png' })
    invoke.mockRejectedValueOnce(new Error('Command clip_received not found'))
    handle('ClipboardAdded', { kind: 'file', fileName: 'b.png' })
    handle('ClipboardRemoved', { id: 3 })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(useNotificationsStore().items).toHaveLength(1)
    expect(events.map((e) => (e as { type: string }).type)).toEqual(['added', 'added', 'added', 'removed'])
    window.removeEventListener('clip:event', listener)
  })

  it('feeds the friends hooks and notifies for chat only when the store says so', () => {
    const newRequest = vi.fn()
    const takeMessage = vi.fn().mockReturnValueOnce(true).mockReturnValueOnce(false)
    restoreFriends = installFriendsHooks({ newRequest, takeMessage })

    handle('ReceiveFriendRequest', { senderUsername: 'ali' })
    expect(newRequest).not.toHaveBeenCalled()
    handle('ReceiveFriendRequest', { requestId: 5, senderId: 9, senderUsername: 'ali', timestamp: '2024-05-01T08:00:00Z' })
    expect(newRequest).toHaveBeenCalledWith(expect.objectContaining({ id: 5, senderId: 9, createdAt: '2024-05-01T08:00:00.000Z' }))
    expect(useNotificationsStore().items.map((x) => x.message)).toEqual([
      'ali size arkadaşlık isteği gönderdi',
      'ali size arkadaşlık isteği gönderdi',
    ])

    const [chat] = handle('ReceiveChatMessage', { senderUsername: 'ali', messageType: 'file', fileName: 'a.zip' })
    expect(chat).toMatchObject({ title: 'ali', message: '📎 a.zip', source: 'chat' })
    expect(handle('ReceiveChatMessage', { senderUsername: 'ali', messageType: 'text', content: 'selam' })).toHaveLength(3)
  })

  it('tells a read by a friend from a read by this account elsewhere, which clears the chat\'s notifications', () => {
    const read = vi.fn()
    const readHere = vi.fn()
    restoreFriends = installFriendsHooks({ read, readHere, takeMessage: () => true })
    useAuthStore().user = { id: 1, username: 'ayse', isAdmin: false, badge: 'none', email: '' }
    handle('MessagesRead', { readByUserId: 2, senderId: 1 })
    handle('MessagesRead', { readByUserId: 1, senderId: 2 })
    expect([read.mock.calls, readHere.mock.calls]).toEqual([[[2]], [[2]]])

    handle('ReceiveChatMessage', { id: 40, senderId: 2, senderUsername: 'ece', messageType: 'text', content: 'a' })
    handle('ReceiveChatMessage', { id: 41, senderId: 3, senderUsername: 'can', messageType: 'text', content: 'b' })
    useNotificationsStore().markChatRead(2)
    expect(useNotificationsStore().items.map((item) => [item.title, item.read])).toEqual([['can', false], ['ece', true]])
  })

  it('catches the friends lists up on connecting, only for the signed-in token', () => {
    const catchUp = vi.fn()
    restoreFriends = installFriendsHooks({ catchUp })
    useAuthStore().token = 't1'
    catchUpAfterConnect('t1')
    expect(catchUp).toHaveBeenCalledTimes(1)
    // A connection of a user who left, or of nobody.
    catchUpAfterConnect('t0')
    catchUpAfterConnect(null)
    expect(catchUp).toHaveBeenCalledTimes(1)
  })

  it('runs the update check on a release', () => {
    handle('AppUpdateAvailable')
    expect(checkForUpdate).toHaveBeenCalled()
  })
})
