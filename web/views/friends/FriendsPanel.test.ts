import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { FriendChatMessage } from '@/services/friendsApi'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const push = vi.hoisted(() => vi.fn())
vi.mock('vue-router', () => ({ useRouter: () => ({ push }) }))

// Counts the bubbles' times written out, to tell what a key typed in the message box redraws.
const drawn = vi.hoisted(() => ({ times: 0 }))
vi.mock('./chatText', async (original) => {
  const text = await original<typeof import('./chatText')>()
  return {
    ...text,
    bubbleTime: (iso: string) => {
      drawn.times++
      return text.bubbleTime(iso)
    },
  }
})

const { useFriendsStore, MAX_CHAT_FILE_BYTES } = await import('./friends')
const { profileFriendActions } = await import('./friendsServices')
const FriendsPanel = (await import('./FriendsPanel.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (error: string) => ({ ok: false, status: 400, error })
const message = (id: number, fields: Partial<FriendChatMessage> = {}): FriendChatMessage => ({
  id, senderId: 2, receiverId: 1, senderUsername: 'ece', isMine: false, isRead: false, messageType: 'text',
  content: `m${id}`, createdAt: new Date().toISOString(), ...fields,
})

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  push.mockReset()
  api.get.mockImplementation(async (path: string) => {
    if (path === '/friends') return ok({ friends: [{ id: 1, friendId: 2, username: 'ece', unreadCount: 0, isOnline: true }] })
    if (path.startsWith('/friends/requests')) return ok({ requests: [] })
    if (path === '/chat/conversations') return ok({ conversations: [] })
    if (path.startsWith('/chat/messages/2')) return ok({ messages: [message(1, { content: '<b>kalın</b>' })] })
    if (path === '/auth/profile/Ece') return ok({ id: 2, username: 'ece' })
    if (path === '/friends/status/2') return ok({ status: 'pending_received', requestId: 7 })
    return fail('yok')
  })
  api.post.mockResolvedValue(ok())
})
afterEach(() => vi.useRealTimers())

async function openedOnEce() {
  const wrapper = mount(FriendsPanel, { attachTo: document.body })
  await flushPromises()
  await wrapper.find('[data-test="friend-row"]').trigger('click')
  await flushPromises()
  return wrapper
}

describe('FriendsPanel', () => {
  it('shows a message as text, sends with Enter, and keeps a message that failed with the error for 3.5 s', async () => {
    const wrapper = await openedOnEce()
    expect(useFriendsStore().panelOpen).toBe(true)
    expect(document.activeElement).toBe(wrapper.find('[data-test="chat-input"]').element)
    expect(wrapper.find('[data-test="bubble-text"]').text()).toBe('<b>kalın</b>')
    expect(wrapper.find('[data-test="bubble"] b').exists()).toBe(false)

    vi.useFakeTimers()
    api.post.mockResolvedValueOnce(fail('Engellendi'))
    const field = wrapper.find('[data-test="chat-input"]')
    await field.setValue('  selam  ')
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/chat/messages', { receiverId: 2, content: 'selam' })
    expect((field.element as HTMLTextAreaElement).value).toBe('selam')
    expect(wrapper.find('[data-test="friends-error"]').text()).toBe('Engellendi')
    vi.advanceTimersByTime(3_499)
    await flushPromises()
    expect(wrapper.find('[data-test="friends-error"]').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(wrapper.find('[data-test="friends-error"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('keeps what was typed to each friend when the drawer closes or another chat opens', async () => {
    api.get.mockImplementation(async (path: string) => {
      if (path === '/friends') {
        return ok({ friends: [{ id: 1, friendId: 2, username: 'ece', unreadCount: 0 }, { id: 2, friendId: 3, username: 'can', unreadCount: 0 }] })
      }
      if (path.startsWith('/chat/messages/') || path === '/chat/conversations') return ok({ messages: [], conversations: [] })
      return ok({ requests: [] })
    })
    api.post.mockResolvedValue(ok({ message: message(5, { isMine: true, senderId: 1, receiverId: 2, content: 'yarın görüşelim' }) }))
    const wrapper = await openedOnEce()
    await wrapper.find('[data-test="chat-input"]').setValue('yarın görüşelim')
    wrapper.unmount()

    const reopened = mount(FriendsPanel, { attachTo: document.body })
    await flushPromises()
    const field = () => reopened.find('[data-test="chat-input"]').element as HTMLTextAreaElement
    expect(field().value).toBe('yarın görüşelim')
    // The drawer opened again on the same chat: the keys go to its box.
    expect(document.activeElement).toBe(field())
    await useFriendsStore().open(3)
    await flushPromises()
    expect(field().value).toBe('')
    await reopened.find('[data-test="chat-input"]').setValue('merhaba can')
    await useFriendsStore().open(2)
    await flushPromises()
    expect(field().value).toBe('yarın görüşelim')
    await reopened.find('[data-test="chat-input"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(field().value).toBe('')
    await useFriendsStore().open(3)
    await flushPromises()
    expect(field().value).toBe('merhaba can')
    reopened.unmount()
  })

  it('redraws none of 500 messages for a key typed in the message box', async () => {
    const page = (before: number) => Array.from({ length: 50 }, (_, i) => message(before - 50 + i))
    api.get.mockImplementation(async (path: string) => {
      if (path === '/friends') return ok({ friends: [{ id: 1, friendId: 2, username: 'ece', unreadCount: 0 }] })
      const older = /^\/chat\/messages\/2\?limit=50(?:&beforeId=(\d+))?$/.exec(path)
      if (older) return ok({ messages: page(Number(older[1] ?? 501)) })
      return ok({ requests: [], conversations: [] })
    })
    const wrapper = await openedOnEce()
    const store = useFriendsStore()
    for (let pages = 1; pages < 10; pages++) await store.loadOlder(2)
    await flushPromises()
    expect(wrapper.findAll('[data-test="bubble"]')).toHaveLength(500)
    drawn.times = 0
    const field = wrapper.find('[data-test="chat-input"]')
    for (const text of ['s', 'se', 'sel']) await field.setValue(text)
    expect(drawn.times).toBe(0)
    expect((field.element as HTMLTextAreaElement).value).toBe('sel')
    wrapper.unmount()
  })

  it('keeps what was typed while a send was on its way, after the failed message', async () => {
    const wrapper = await openedOnEce()
    let answer: (result: unknown) => void = () => {}
    api.post.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const field = wrapper.find('[data-test="chat-input"]')
    await field.setValue('ilk')
    await field.trigger('keydown', { key: 'Enter' })
    await field.setValue('ikinci')
    answer(fail('Engellendi'))
    await flushPromises()
    expect((field.element as HTMLTextAreaElement).value).toBe('ilk\nikinci')
    wrapper.unmount()
  })

  it.each([
    ['accept', 'incoming', () => api.post.mock.calls.filter(([path]) => path === '/friends/requests/7/accept').length],
    ['reject', 'incoming', () => api.post.mock.calls.filter(([path]) => path === '/friends/requests/7/reject').length],
    ['cancel-request', 'outgoing', () => api.del.mock.calls.filter(([path]) => path === '/friends/requests/7').length],
  ])('a double click on %s writes once and says nothing failed', async (button, list, writes) => {
    const request = { id: 7, senderUsername: 'can', receiverUsername: 'can' }
    api.get.mockImplementation(async (path: string) =>
      path === `/friends/requests/${list}` ? ok({ requests: [request] }) : path.startsWith('/friends/requests') ? ok({ requests: [] }) : ok({}),
    )
    let release = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    // The service takes the first; a second would find the request gone.
    let calls = 0
    const answer = async () => (calls++ === 0 ? (await held, ok()) : fail('yok'))
    api.post.mockImplementation(answer)
    api.del.mockImplementation(answer)
    const wrapper = mount(FriendsPanel, { attachTo: document.body })
    await flushPromises()
    await wrapper.find('[data-test="tab-requests"]').trigger('click')
    await flushPromises()
    const target = wrapper.get(`[data-test="${button}"]`)
    await target.trigger('click')
    await target.trigger('click')
    expect(target.attributes('disabled')).toBeDefined()
    release()
    await flushPromises()
    expect(writes()).toBe(1)
    expect(wrapper.find('[data-test="friends-error"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('skips a file over 50 MB and sends the others', async () => {
    const wrapper = await openedOnEce()
    api.upload.mockResolvedValue(ok({ message: message(9, { isMine: true, senderId: 1, receiverId: 2, messageType: 'file', fileName: 'a.bin', fileId: 'f9', fileSize: 1536 }) }))
    const big = new File(['x'], 'big.bin')
    Object.defineProperty(big, 'size', { value: MAX_CHAT_FILE_BYTES + 1 })
    const picker = wrapper.find('[data-test="chat-files"]')
    Object.defineProperty(picker.element, 'files', { value: [big, new File(['abc'], 'a.bin')], configurable: true })
    await picker.trigger('change')
    await flushPromises()
    expect(api.upload).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-test="friends-error"]').text()).toBe('Dosya en fazla 50 MB')
    expect(wrapper.text()).toContain('1.5 KB')
    wrapper.unmount()
  })

  it('searches after 300 ms of quiet', async () => {
    vi.useFakeTimers()
    const wrapper = mount(FriendsPanel, { attachTo: document.body })
    await flushPromises()
    await wrapper.find('[data-test="tab-search"]').trigger('click')
    const field = wrapper.find('[data-test="friend-search"]')
    await field.setValue('me')
    vi.advanceTimersByTime(200)
    await field.setValue('meh')
    vi.advanceTimersByTime(299)
    expect(api.get).not.toHaveBeenCalledWith(expect.stringContaining('/friends/search'))
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(api.get).toHaveBeenCalledWith('/friends/search?q=meh')
    expect(api.get.mock.calls.filter(([path]) => path.startsWith('/friends/search'))).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('public profile friendship actions', () => {
  it('reads the status by the user id behind the name and opens the chat in the drawer', async () => {
    const store = useFriendsStore()
    const actions = profileFriendActions(store)
    expect(await actions.status('Ece')).toEqual({ status: 'pending_received', requestId: 7 })
    expect(await actions.accept(7)).toBeNull()
    expect(api.post).toHaveBeenCalledWith('/friends/requests/7/accept')
    actions.openChat('Ece')
    await flushPromises()
    expect(store.activeFriendId).toBe(2)
    expect(store.panelOpen).toBe(true)
    expect(api.get.mock.calls.filter(([path]) => path === '/auth/profile/Ece')).toHaveLength(1)
    expect(await actions.status('yok')).toEqual({ status: 'none' })
    expect(await actions.sendRequest('yok')).toBe('Kullanıcı bulunamadı')
  })
})
