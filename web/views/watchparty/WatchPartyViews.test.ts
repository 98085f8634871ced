import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'

const client = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', async (original) => ({
  ...(await original<typeof import('@/services/apiClient')>()),
  apiClient: client,
}))
vi.mock('./watchPartyHub', async (original) => ({
  ...(await original<typeof import('./watchPartyHub')>()),
  buildWatchPartyHub: () => ({
    on() {},
    onclose() {},
    onreconnecting() {},
    onreconnected() {},
    start: async () => {},
    stop: async () => {},
    invoke: async () => null,
  }),
}))

import { routeForLink } from '@/shared/deepLinks'
import { useAuthStore } from '@/shared/stores/auth'
import VideoPicker from './VideoPicker.vue'
import WatchPartyLobby from './WatchPartyLobby.vue'
import WatchPartyRoom from './WatchPartyRoom.vue'
import { useWatchPartyStore } from './watchParty'

const ROOM = { id: 7, name: 'Cuma', shortCode: 'ABCD23', isActive: true }
const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const refused = (status: number, error: string) => ({ ok: false, status, error })

async function mountAt(path: string, component: object) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/media/watch-party', component: WatchPartyLobby },
      { path: '/media/watch-party/:code', component: WatchPartyRoom },
    ],
  })
  await router.push(path)
  // Attached, so that the focus can be seen; each test's page leaves with the next mount.
  document.body.innerHTML = ''
  const wrapper = mount(component, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

// Answers GET by path; anything else is a 404.
function serve(answers: Record<string, unknown>) {
  client.get.mockImplementation(async (path: string) => (path in answers ? answers[path] : refused(404, 'yok')))
}

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().ready = true
  localStorage.clear()
  client.get.mockReset()
  client.post.mockReset().mockResolvedValue(ok())
  client.del.mockReset()
})

describe('entering a room', () => {
  it.each([
    'trevix://watch/..%2F..%2Fauth%2Fme',
    'trevix://watch/AB%2FCD',
    'trevix://watch/ABCDEFGHI',
    'trevix://watch/AB%20CD',
  ])('the link %s shows "Oda Bulunamadı" without asking the service', async (link) => {
    const { wrapper, router } = await mountAt(routeForLink(link)!, WatchPartyRoom)
    expect(router.currentRoute.value.params.code).toBeTruthy()
    expect(wrapper.find('[data-test="not-found"]').text()).toContain('Oda Bulunamadı')
    expect(client.get).not.toHaveBeenCalled()
    expect(client.post).not.toHaveBeenCalled()
  })

  it('a signed-out visitor without a token gets the guest form; a blank name is refused, a name joins', async () => {
    serve({ '/watchparty/rooms/by-code/ABCD23': ok(ROOM), '/watchparty/rooms/7/me': ok({ memberId: 5, status: 'pending', role: 'viewer', canControl: false }) })
    const { wrapper } = await mountAt('/media/watch-party/abcd23', WatchPartyRoom)
    expect(wrapper.find('[data-test="guest-form"]').exists()).toBe(true)
    expect(document.activeElement).toBe(wrapper.find('[data-test="guest-name"]').element)
    await wrapper.find('[data-test="guest-join"]').trigger('click')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('İsim gerekli')

    client.post.mockResolvedValueOnce(ok({ sessionToken: 'g1', memberId: 5, status: 'pending', role: 'viewer', room: ROOM }))
    await wrapper.find('[data-test="guest-name"]').setValue('  Deniz ')
    await wrapper.find('[data-test="guest-join"]').trigger('click')
    await flushPromises()
    expect(client.post).toHaveBeenCalledWith('/watchparty/rooms/by-code/ABCD23/join', { guestName: 'Deniz' }, undefined)
    expect(localStorage.getItem('wp_token_ABCD23')).toBe('g1')
    expect(wrapper.find('[data-test="pending"]').text()).toContain('Onay Bekleniyor')
  })

  it('a double click on the guest "Katıl" sends one join request for the host to approve', async () => {
    serve({ '/watchparty/rooms/by-code/ABCD23': ok(ROOM), '/watchparty/rooms/7/me': ok({ memberId: 5, status: 'pending', role: 'viewer', canControl: false }) })
    const { wrapper } = await mountAt('/media/watch-party/ABCD23', WatchPartyRoom)
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    client.post.mockImplementation(async () => {
      await gate
      return ok({ sessionToken: 'g1', memberId: 5, status: 'pending', role: 'viewer', room: ROOM })
    })
    await wrapper.find('[data-test="guest-name"]').setValue('Deniz')
    const join = wrapper.find('[data-test="guest-join"]')
    await join.trigger('click')
    await join.trigger('click')
    await wrapper.find('[data-test="guest-name"]').trigger('keydown', { key: 'Enter' })
    expect(join.attributes('aria-busy')).toBe('true')
    release()
    await flushPromises()
    expect(client.post.mock.calls.filter(([path]) => String(path).endsWith('/join'))).toHaveLength(1)
  })

  it.each([
    ['a network failure keeps the stored membership', refused(0, 'Sunucuya ulaşılamadı'), 'g1', 'unreachable'],
    ['a service fault keeps it too', refused(503, 'Bakımda'), 'g1', 'unreachable'],
    ['a refusal forgets it and asks for a name', refused(403, 'Geçersiz oturum'), null, 'guest-form'],
  ])('%s', async (_, answer, token, screen) => {
    localStorage.setItem('wp_token_ABCD23', 'g1')
    serve({ '/watchparty/rooms/by-code/ABCD23': ok(ROOM) })
    client.post.mockResolvedValueOnce(answer)
    const { wrapper } = await mountAt('/media/watch-party/ABCD23', WatchPartyRoom)
    expect(client.post).toHaveBeenCalledWith('/watchparty/rooms/by-code/ABCD23/join', {}, { 'X-WP-Token': 'g1' })
    expect(localStorage.getItem('wp_token_ABCD23')).toBe(token)
    expect(wrapper.find(`[data-test="${screen}"]`).exists()).toBe(true)
  })

  it('an approved host without a file is offered the picker; leaving resets the room', async () => {
    useAuthStore().token = 'bearer'
    serve({
      '/watchparty/rooms/by-code/ABCD23': ok(ROOM),
      '/watchparty/rooms/7/me': ok({ memberId: 1, status: 'approved', role: 'host', canControl: true }),
      '/watchparty/rooms/7/members': ok([{ id: 1, name: 'ayse', isGuest: false, role: 'host', status: 'approved', canControl: true }]),
      '/watchparty/rooms/7/messages': ok([{ id: 1, memberName: 'ayse', message: 'selam', isHost: true }]),
    })
    client.post.mockResolvedValueOnce(ok({ sessionToken: 'h1', memberId: 1, status: 'approved', role: 'host', room: ROOM }))
    const { wrapper } = await mountAt('/media/watch-party/ABCD23', WatchPartyRoom)
    expect(wrapper.find('[data-test="host-badge"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="pick-file"]').exists()).toBe(true)
    expect(wrapper.findAll('[data-test="chat-line"]').map((line) => line.text())).toEqual(['ayse: selam'])
    wrapper.unmount()
    expect(useWatchPartyStore().currentRoom).toBeNull()
  })
})

describe('the lobby', () => {
  it('trims and upper-cases a typed code before the lookup and opens the room under it', async () => {
    serve({ '/watchparty/rooms/by-code/ABCD23': ok(ROOM) })
    const { wrapper, router } = await mountAt('/media/watch-party', WatchPartyLobby)
    await wrapper.find('[data-test="join-code"]').setValue(' abcd23 ')
    await wrapper.find('[data-test="join-by-code"]').trigger('click')
    await flushPromises()
    expect(client.get).toHaveBeenCalledWith('/watchparty/rooms/by-code/ABCD23')
    expect(router.currentRoute.value.path).toBe('/media/watch-party/ABCD23')
  })

  it.each([
    ['an unknown code', 'ZZZZ', {}, 'Oda bulunamadı'],
    ['a code that cannot be one', '../x', {}, 'Oda bulunamadı'],
    ['a closed room', 'ABCD23', { '/watchparty/rooms/by-code/ABCD23': ok({ ...ROOM, isActive: false }) }, 'Bu oda kapatılmış'],
  ])('%s stays in the lobby with a flash', async (_, typed, answers, text) => {
    serve(answers)
    const { wrapper, router } = await mountAt('/media/watch-party', WatchPartyLobby)
    await wrapper.find('[data-test="join-code"]').setValue(typed)
    await wrapper.find('[data-test="join-by-code"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="flash"]').text()).toBe(text)
    expect(router.currentRoute.value.path).toBe('/media/watch-party')
  })
})

describe('the video picker', () => {
  it('enters folders, offers only what can play and sets a video with its folder', async () => {
    const party = useWatchPartyStore()
    party.currentRoom = { ...ROOM }
    party.sessionToken = 'h1'
    client.get.mockImplementation(async (path: string) =>
      path === '/storage/items'
        ? ok({ items: [{ type: 'folder', id: 4, name: 'Diziler' }] })
        : ok({
            items: [
              { type: 'file', id: 11, name: 'kitap.pdf', contentType: 'application/pdf' },
              { type: 'file', id: 12, name: 'bölüm.mp4', contentType: 'video/mp4' },
              { type: 'file', id: 13, name: 'notlar.txt', contentType: 'text/plain' },
              { type: 'file', id: 14, name: 'yedek.bin', contentType: 'application/octet-stream' },
              { type: 'file', id: 15, name: 'adsız', contentType: null },
              { type: 'file', id: 16, name: 'tema.MP3', contentType: 'Audio/MPEG' },
              { type: 'folder', id: 17, name: 'Filmler' },
            ],
          }),
    )
    const wrapper = mount(VideoPicker)
    await flushPromises()
    await wrapper.find('[data-name="Diziler"]').trigger('click')
    await flushPromises()
    expect(client.get).toHaveBeenLastCalledWith('/storage/items?folderId=4')
    expect(wrapper.findAll('[data-test="picker-crumb"]').map((crumb) => crumb.text())).toEqual(['Kök', 'Diziler'])

    expect(wrapper.findAll('[data-test="picker-item"]').map((item) => item.attributes('data-name'))).toEqual(['bölüm.mp4', 'tema.MP3', 'Filmler'])
    expect(client.post).not.toHaveBeenCalled()

    await wrapper.find('[data-name="bölüm.mp4"]').trigger('click')
    await flushPromises()
    expect(client.post).toHaveBeenCalledWith('/watchparty/rooms/7/file', { fileId: 12, folderId: 4 }, { 'X-WP-Token': 'h1' })
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('draws only the rows on screen of a folder of 30,000 videos; a far row sets its own video', async () => {
    const party = useWatchPartyStore()
    party.currentRoom = { ...ROOM }
    party.sessionToken = 'h1'
    const videos = Array.from({ length: 30_000 }, (_, i) => ({ type: 'file', id: 100 + i, name: `v${i}.mp4`, contentType: 'video/mp4' }))
    client.get.mockResolvedValue(ok({ items: videos }))
    const wrapper = mount(VideoPicker)
    await flushPromises()
    const drawn = () => wrapper.findAll('[data-test="picker-item"]').map((item) => item.attributes('data-name'))
    expect(drawn()[0]).toBe('v0.mp4')
    expect(drawn().length).toBeLessThan(100)
    const list = wrapper.get('[data-test="virtual-list"]')
    list.element.scrollTop = 25_000 * 34
    await list.trigger('scroll')
    expect(drawn()).toContain('v25000.mp4')
    expect(drawn().length).toBeLessThan(100)
    await wrapper.find('[data-name="v25000.mp4"]').trigger('click')
    await flushPromises()
    expect(client.post).toHaveBeenCalledWith('/watchparty/rooms/7/file', { fileId: 25_100 }, { 'X-WP-Token': 'h1' })
  })
})
