// User A signs in, starts each kind of work, leaves answers on their way and signs out; user B
// signs in and the held answers arrive. Nothing of A may be shown, sent or kept.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setActivePinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/forgetStores'
import { flushPromises } from '@vue/test-utils'

const A = 'token-of-A'
const B = 'token-of-B'
// Every answer meant for A carries this mark; B's answers are empty.
const MARK = 'of-A'

interface Sent {
  command: string
  token: string | null
}

const world = vi.hoisted(() => ({
  sent: [] as Sent[],
  held: [] as { prefix: string; release: () => void }[],
  holding: new Set<string>(),
  files: new Map<string, Map<string, unknown>>(),
  invoke: null as unknown as (command: string, args?: Record<string, unknown>) => Promise<unknown>,
}))

vi.mock('@/platform', async (original) => ({
  ...(await original<typeof import('@/platform')>()),
  isShell: () => true,
  invoke: (command: string, args?: Record<string, unknown>) => world.invoke(command, args),
  listen: async () => () => {},
}))
vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name === 'store') {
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
    }
    if (name === 'window') return { isVisible: async () => true, isFocused: async () => true, isMinimized: async () => false }
    throw new Error(`no ${name} here`)
  },
}))

// The service: A's answers carry the mark, B's are empty; a held path answers on `releaseAll`.
function answerFor(path: string, token: string | null, body: unknown): unknown {
  if (path === '/auth/login') {
    const { username } = JSON.parse(String(body)) as { username: string }
    return { token: username === 'A' ? A : B, user: { id: username, username } }
  }
  if (path === '/auth/me') return { id: token, username: token === A ? 'A' : 'B' }
  const mine = token === A
  const list = (item: Record<string, unknown>) => (mine ? [item] : [])
  if (path.startsWith('/friends/search')) return { users: list({ id: 9, username: `hit-${MARK}` }) }
  if (path.startsWith('/friends/requests/')) return { requests: list({ id: 5, senderUsername: `req-${MARK}` }) }
  if (path === '/friends') return { friends: list({ id: 1, friendId: 2, username: `friend-${MARK}`, unreadCount: 1 }) }
  if (path === '/chat/conversations') return { conversations: list({ friendId: 2, friendUsername: `friend-${MARK}`, unreadCount: 3 }) }
  if (path === '/gamemanager/projects') return { data: list({ id: 7, name: `game-${MARK}` }) }
  if (path.startsWith('/gamemanager/projects/7')) return { data: mine ? { id: 7, name: `game-${MARK}`, apiKey: `key-${MARK}` } : null }
  if (path.startsWith('/gamemanager/')) return { data: [] }
  if (path === '/voicechat/web/token') return { data: { apiKey: 'k', apiSecret: 's', userId: `user-${MARK}`, displayName: 'A' } }
  if (path === '/voicechat/web/rooms') return { data: list({ roomId: `room-${MARK}`, users: [] }) }
  if (path === '/files/upload/start') return { uploadId: 'u1' }
  if (path.startsWith('/files/upload/progress')) return { percent: 50 }
  if (path.startsWith('/files/upload')) return { id: 'f1', downloadUrl: `https://dl/${MARK}`, deleteUrl: `https://del/${MARK}` }
  if (path === '/ai/conversations') return list({ id: 1, title: `chat-${MARK}` })
  if (path === '/watchparty/rooms/mine') return { rooms: list({ id: 7, name: `party-${MARK}` }) }
  if (path.endsWith('/join')) {
    return { sessionToken: `wp-${MARK}`, memberId: 1, status: 'approved', role: 'host', room: { id: 7, name: `party-${MARK}`, isActive: true } }
  }
  if (path === '/watchparty/rooms/7/me') return { memberId: 1, status: 'approved', role: 'host', canControl: true }
  if (path === '/ai/agent') return { status: 'done', message: `reply-${MARK}` }
  return {}
}

vi.mock('@/services/transport', async () => {
  const { API_BASE } = await import('@/services/config')
  return {
    serviceFetch: async (url: string, init: RequestInit = {}) => {
      const path = url.slice(API_BASE.length)
      const token = new Headers(init.headers).get('Authorization')?.replace('Bearer ', '') ?? null
      world.sent.push({ command: `${init.method ?? 'GET'} ${path}`, token })
      const prefix = [...world.holding].find((held) => path.startsWith(held))
      if (prefix) await new Promise<void>((release) => world.held.push({ prefix, release }))
      return new Response(JSON.stringify(answerFor(path, token, init.body)), { status: 200, headers: { 'content-type': 'application/json' } })
    },
  }
})

const { API_BASE } = await import('@/services/config')
const { useAuthStore } = await import('@/shared/stores/auth')
const { useJobsStore } = await import('@/shared/stores/jobs')
const { useNotificationsStore } = await import('@/shared/stores/notifications')
const { useStorageUploadsStore } = await import('@/views/storage/storageUploads')
const { useVoiceStore } = await import('@/views/voice/voiceStore')
const { useGameManagerStore } = await import('@/views/games/gamemanagerStore')
const { useFriendsStore } = await import('@/views/friends/friends')
const { useFileShareStore } = await import('@/views/fileshare/fileshare')
const { useAssistantStore } = await import('@/views/assistant/assistant')
const { useWatchPartyStore } = await import('@/views/watchparty/watchParty')

// The back end's commands: uploads through the relay (the held ones wait) and the voice session.
let uploadSends: Array<{ name: unknown; token: string | null; finish: () => void }>
let backendCalls: string[]

function installBackend() {
  uploadSends = []
  backendCalls = []
  world.invoke = async (command, args) => {
    backendCalls.push(command)
    if (command !== 'upload_send') return null
    const request = args?.args as { url: string; fileName: unknown; headers: [string, string][] }
    const token = request.headers.find(([name]) => name === 'Authorization')?.[1].replace('Bearer ', '') ?? null
    const body = JSON.stringify(answerFor(request.url.slice(API_BASE.length), token, undefined))
    return new Promise((resolve) =>
      uploadSends.push({ name: request.fileName, token, finish: () => resolve({ status: 200, body }) }),
    )
  }
}

async function signIn(username: 'A' | 'B') {
  const auth = useAuthStore()
  expect(await auth.login(username, 'parola')).toEqual({ kind: 'ok' })
  return auth
}

function releaseAll() {
  world.holding.clear()
  for (const held of world.held.splice(0)) held.release()
}

interface Work {
  /** Started while A is signed in; may leave requests held. */
  start(): Promise<void> | void
  /** What of A each store still shows or keeps. */
  leftOfA(): unknown | Promise<unknown>
}

const kinds: [string, Work][] = [
  [
    'storage upload queue',
    {
      async start() {
        useStorageUploadsStore().enqueue([new File(['1'], 'first.txt'), new File(['2'], 'second.txt')], null)
        await flushPromises()
      },
      leftOfA: () => useStorageUploadsStore().items,
    },
  ],
  [
    'voice session',
    {
      async start() {
        const voice = useVoiceStore()
        expect(await voice.join('room-1')).toBeNull()
        await voice.loadRooms()
        world.holding.add('/voicechat/web/rooms')
        void voice.loadRooms()
      },
      leftOfA: () => {
        const voice = useVoiceStore()
        return { connected: voice.connected, room: voice.roomId, rooms: voice.rooms, me: voice.myUserId }
      },
    },
  ],
  [
    'game-project manager',
    {
      async start() {
        const games = useGameManagerStore()
        await games.loadProjects()
        expect(await games.open(7)).toBe(true)
        world.holding.add('/gamemanager/projects')
        void games.loadProjects()
      },
      leftOfA: () => {
        const games = useGameManagerStore()
        return { project: games.project, projects: games.projects }
      },
    },
  ],
  [
    'friends store',
    {
      async start() {
        const friends = useFriendsStore()
        await friends.loadAll(true)
        friends.onTyping(2)
        expect(friends.badge).toBeGreaterThan(0)
        world.holding.add('/friends')
        world.holding.add('/chat')
        void friends.search('ab')
        void friends.loadAll(true)
      },
      leftOfA: () => {
        const friends = useFriendsStore()
        const { friends: list, incoming, outgoing, searchResults, conversations, typing, badge } = friends
        return { list, incoming, outgoing, searchResults, conversations, typing, badge: badge || '' }
      },
    },
  ],
  [
    'file-share result',
    {
      async start() {
        const uploading = useFileShareStore().uploadFile(new File(['x'], 'shared.txt'))
        await vi.waitFor(() => expect(uploadSends).toHaveLength(1), { timeout: 15_000 })
        uploadSends[0].finish()
        await uploading
        expect(useFileShareStore().deleteLink).toContain(MARK)
      },
      leftOfA: () => {
        const share = useFileShareStore()
        return { link: share.downloadLink, deleteLink: share.deleteLink, name: share.fileName }
      },
    },
  ],
  [
    'notification list',
    {
      async start() {
        useNotificationsStore().add({ kind: 'info', title: `chat-${MARK}`, message: 'merhaba', source: 'chat' })
        await flushPromises()
      },
      leftOfA: () => ({
        items: useNotificationsStore().items,
        toasts: useNotificationsStore().toasts,
        saved: world.files.get('notifications.json')?.get('items'),
      }),
    },
  ],
  [
    'assistant',
    {
      async start() {
        const assistant = useAssistantStore()
        await assistant.loadConversations()
        world.holding.add('/ai/')
        void assistant.send('selam')
        await flushPromises()
      },
      leftOfA: () => {
        const assistant = useAssistantStore()
        return { messages: assistant.messages, conversations: assistant.conversations, loading: assistant.loading }
      },
    },
  ],
  [
    'watch party room',
    {
      async start() {
        const party = useWatchPartyStore()
        await party.fetchMyRooms()
        expect((await party.joinRoom('ABCD23')).ok).toBe(true)
      },
      leftOfA: () => {
        const party = useWatchPartyStore()
        return { room: party.currentRoom, rooms: party.myRooms, token: party.sessionToken }
      },
    },
  ],
  [
    'watch-party room list on its way',
    {
      async start() {
        world.holding.add('/watchparty/rooms/mine')
        void useWatchPartyStore().fetchMyRooms()
      },
      leftOfA: () => ({ rooms: useWatchPartyStore().myRooms, flash: useWatchPartyStore().flash }),
    },
  ],
  [
    'SFTP download list',
    {
      async start() {
        const { sftpDownloadList } = await import('@/views/ssh/sftpDownloadList')
        sftpDownloadList.add('a.txt', `/home/a/${MARK}/a.txt`)
      },
      leftOfA: async () => (await import('@/views/ssh/sftpDownloadList')).sftpDownloadList.items,
    },
  ],
  [
    'database and Redis sessions in the side rail',
    {
      async start() {
        const jobs = useJobsStore()
        for (const id of ['db-session', 'redis-session']) {
          jobs.start({ id, label: `${id}: ${MARK}`, path: '/server', icon: 'pi', session: true, cancel: () => world.invoke(`${id}-close`) })
        }
      },
      leftOfA: () => useJobsStore().jobs,
    },
  ],
]

beforeEach(() => {
  setActivePinia(createAppPinia())
  world.sent = []
  world.held = []
  world.holding.clear()
  // The page keeps its opened store files: empty them rather than forget them.
  for (const values of world.files.values()) values.clear()
  installBackend()
})

afterEach(() => {
  releaseAll()
})

describe('sign-out forgets user A', () => {
  it.each(kinds)('%s', async (_, work) => {
    const auth = await signIn('A')
    await work.start()
    await auth.logout()
    await signIn('B')
    releaseAll()
    for (const upload of uploadSends) upload.finish()
    await flushPromises()
    for (const upload of uploadSends) upload.finish()
    await flushPromises()

    expect(JSON.stringify(await work.leftOfA())).not.toContain(MARK)
    // No job of A's work is left running for B.
    expect(useJobsStore().running).toEqual([])
    // Nothing A started goes out with B's token after B signed in, and no upload of A's queue is sent later.
    const sentForB = world.sent.filter((request) => request.token === B).map((request) => request.command)
    expect(sentForB).toEqual(['GET /auth/me'])
    expect(uploadSends.map((upload) => [upload.name, upload.token])).not.toContainEqual(['second.txt', expect.anything()])
  })

  it('cancels the upload going up, so it does not finish into the account that signed out', async () => {
    const auth = await signIn('A')
    useStorageUploadsStore().enqueue([new File(['1'], 'first.txt')], null)
    await vi.waitFor(() => expect(uploadSends).toHaveLength(1), { timeout: 15_000 })
    await auth.logout()
    await vi.waitFor(() => expect(backendCalls).toContain('upload_cancel'))
  })

  it('ends the voice session in the back end, so the microphone stops', async () => {
    const auth = await signIn('A')
    expect(await useVoiceStore().join('room-1')).toBeNull()
    await auth.logout()
    expect(backendCalls).toContain('voice_disconnect')
  })
})

// ---- every store and every kept value, by default -------------------------------------------

const storeSources = import.meta.glob<string>(['/**/*.ts', '!/**/*.test.ts'], { query: '?raw', import: 'default', eager: true })
const modules = import.meta.glob<Record<string, unknown>>(['/**/*.ts', '!/**/*.test.ts', '!/app/main.ts'])
const STORE = /export const (use\w+) = defineStore\('([^']+)'/g

/** Every store the page defines: its id, and how to make it. */
async function everyStore(): Promise<Map<string, () => { $id: string; $state: Record<string, unknown>; $patch: (f: (s: Record<string, unknown>) => void) => void }>> {
  const found = new Map()
  for (const [file, text] of Object.entries(storeSources)) {
    for (const [, name, id] of text.matchAll(STORE)) {
      const module = await modules[file]()
      found.set(id, module[name])
    }
  }
  return found
}

const MARKED = `kept-${MARK}`

// Gives a state value something of user A, whatever its kind.
function marked(value: unknown): unknown {
  if (Array.isArray(value)) return [...value, MARKED]
  if (value instanceof Map) return new Map([...value, [MARKED, MARKED]])
  if (value instanceof Set) return new Set([...value, MARKED])
  if (typeof value === 'number') return value + 4242
  if (typeof value === 'boolean') return !value
  if (value && typeof value === 'object') return { ...value, [MARKED]: MARKED }
  return MARKED
}

// A store handed on inside another store's state is that store's own.
const isStore = (value: unknown) => Boolean(value) && typeof value === 'object' && '$id' in (value as object)

function shownState(state: Record<string, unknown>): string {
  const own = Object.fromEntries(Object.entries(state).filter(([, value]) => !isStore(value)))
  return JSON.stringify(own, (_, value) => (value instanceof Map || value instanceof Set ? [...value] : value))
}

// The stores that keep their state at sign-out: each is on the commented list in forgetStores.ts.
const KEEPS_STATE = ['auth', 'connectivity', 'jobs', 'modules', 'shell']

// What stays on the device at sign-out, and why.
const DEVICE_KEYS = new Set([
  // The remembered two-factor device: the Part keeps it across sign-outs.
  'auth.json:trustToken',
  // The download folder the user chose for this device.
  'settings.json:downloadDir',
  // The service's module switches.
  'modules.json:modules',
])

describe('every store and every kept value', () => {
  it('every store is back at its first state after sign-out, unless it is on the device-wide list', async () => {
    const { DEVICE_WIDE_STORES } = await import('@/shared/stores/forgetStores')
    expect(Object.keys(DEVICE_WIDE_STORES).sort()).toEqual(KEEPS_STATE)
    const stores = await everyStore()
    expect(stores.size).toBeGreaterThan(KEEPS_STATE.length)
    const auth = await signIn('A')
    const first = new Map<string, string>()
    for (const [id, make] of stores) {
      const store = make()
      expect(store.$id).toBe(id)
      first.set(id, shownState(store.$state))
    }
    for (const [id, make] of stores) {
      if (KEEPS_STATE.includes(id)) continue
      make().$patch((state) => {
        for (const key of Object.keys(state)) if (!isStore(state[key])) state[key] = marked(state[key])
      })
      expect(shownState(make().$state)).not.toBe(first.get(id))
    }
    await auth.logout()
    const kept = [...stores].filter(([id, make]) => !KEEPS_STATE.includes(id) && shownState(make().$state) !== first.get(id))
    expect(kept.map(([id]) => id)).toEqual([])
  })

  it('nothing of the account stays in the store files or local storage', async () => {
    const { ACCOUNT_VALUES, accountValue } = await import('@/services/accountStorage')
    const { useDownloadsStore } = await import('@/shared/downloads/downloads')
    const auth = await signIn('A')
    useNotificationsStore().add({ kind: 'info', title: `chat-${MARK}`, message: 'merhaba', source: 'chat' })
    useDownloadsStore().add(`file-${MARK}.bin`, '/storage/download/1')
    expect((await useWatchPartyStore().joinRoom('ABCD23')).ok).toBe(true)
    for (const name of Object.keys(ACCOUNT_VALUES) as (keyof typeof ACCOUNT_VALUES)[]) {
      await vi.waitFor(async () => expect(JSON.stringify(await accountValue(name).read())).toContain(MARK))
    }
    expect(localStorage.getItem('wp_token_ABCD23')).toBe(`wp-${MARK}`)

    await auth.logout()
    const files = () => [...world.files].flatMap(([file, values]) => [...values.keys()].map((key) => `${file}:${key}`))
    await vi.waitFor(() => expect(files().filter((key) => !DEVICE_KEYS.has(key))).toEqual([]))
    const local = Object.keys(localStorage)
    expect(local.filter((key) => localStorage.getItem(key)?.includes(MARK))).toEqual([])
  })

  it('a guest keeps the room token of a room joined while signed out', async () => {
    localStorage.clear()
    const party = useWatchPartyStore()
    expect((await party.joinRoom('ABCD23', 'misafir')).ok).toBe(true)
    const auth = await signIn('B')
    await auth.logout()
    expect(localStorage.getItem('wp_token_ABCD23')).not.toBeNull()
  })
})
