import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const client = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', async (original) => ({
  ...(await original<typeof import('@/services/apiClient')>()),
  apiClient: client,
}))

import { useAuthStore } from '@/shared/stores/auth'
import RoomPlayer from './RoomPlayer.vue'
import { useWatchPartyStore } from './watchParty'

const ROOM = { id: 7, name: 'Cuma', shortCode: 'ABCD23', isActive: true, currentFileStreamId: 'st', currentFileName: 'film.mp4' }

function setUp(role: 'host' | 'viewer') {
  const party = useWatchPartyStore()
  party.currentRoom = { ...ROOM, playbackPlaying: true, playbackTime: 100, playbackRate: 1, playbackUpdatedAtMs: Date.now() }
  party.myRole = role
  party.myStatus = 'approved'
  party.sessionToken = 'wp'
  const wrapper = mount(RoomPlayer)
  const video = wrapper.find('video').element as HTMLVideoElement
  return { party, wrapper, video }
}

function playbackPosts() {
  return client.post.mock.calls.filter(([path]) => path === '/watchparty/rooms/7/playback').map(([, body]) => body)
}

beforeEach(() => {
  setActivePinia(createPinia())
  client.post.mockReset().mockResolvedValue({ ok: true, status: 200 })
})
afterEach(() => vi.useRealTimers())

describe('the player', () => {
  it('a host plays from the bearer address and sends its own changes, but not the echo of a pushed one', async () => {
    useAuthStore().token = 'bearer'
    const { party, wrapper, video } = setUp('host')
    expect(video.getAttribute('src')).toMatch(/\/storage\/preview\/st\?token=bearer$/)
    expect(wrapper.find('[data-test="control-bar"]').exists()).toBe(true)

    video.dispatchEvent(new Event('pause'))
    expect(playbackPosts()).toHaveLength(1)
    expect(playbackPosts()[0]).toMatchObject({ playing: false })

    party.onPlaybackChanged = { playing: true, time: 50, rate: 1 }
    await flushPromises()
    // The player fires "play" itself; the seek's "seeked" is left to the test.
    video.dispatchEvent(new Event('seeked'))
    expect(video.paused).toBe(false)
    expect(playbackPosts()).toHaveLength(1)
  })

  it('the echo of a pushed seek is not sent back however late it comes, and the next seek of the user is', async () => {
    vi.useFakeTimers()
    useAuthStore().token = 'bearer'
    const { party, video } = setUp('host')
    party.onPlaybackChanged = { playing: false, time: 40, rate: 1 }
    await flushPromises()
    await vi.advanceTimersByTimeAsync(5_000)
    video.dispatchEvent(new Event('seeked'))
    expect(playbackPosts()).toHaveLength(0)
    video.dispatchEvent(new Event('seeked'))
    expect(playbackPosts()).toHaveLength(1)
  })

  it('says when the video cannot be loaded, and forgets it once a video loads', async () => {
    const { wrapper, video } = setUp('viewer')
    expect(wrapper.find('[data-test="player-error"]').exists()).toBe(false)
    Object.defineProperty(video, 'error', { configurable: true, value: { code: 4 } })
    video.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(wrapper.find('[data-test="player-error"]').text()).toBe('Video yüklenemedi: dosyaya erişilemedi ya da biçimi desteklenmiyor')
    Object.defineProperty(video, 'error', { configurable: true, value: null })
    video.dispatchEvent(new Event('loadeddata'))
    await flushPromises()
    expect(wrapper.find('[data-test="player-error"]').exists()).toBe(false)
  })

  it('a viewer gets the room address without download or rate controls and is pulled back when it drifts', async () => {
    vi.useFakeTimers()
    const { wrapper, video } = setUp('viewer')
    expect(video.getAttribute('src')).toMatch(/\/storage\/preview\/st\?wpToken=wp$/)
    expect(video.getAttribute('controlslist')).toBe('nodownload noremoteplayback noplaybackrate')
    expect(video.hasAttribute('disablepictureinpicture')).toBe(true)
    expect(wrapper.find('[data-test="control-bar"]').exists()).toBe(false)

    video.currentTime = 90
    await vi.advanceTimersByTimeAsync(3_000)
    expect(video.currentTime).toBeGreaterThan(102)
    // Its own events are not the room's: a viewer never sends them.
    video.dispatchEvent(new Event('pause'))
    expect(playbackPosts()).toHaveLength(0)
  })
})
