import { beforeEach, describe, expect, it, vi } from 'vitest'
import { guessFromUserAgent, platformFromAnswer } from './platformState'

describe('platformFromAnswer', () => {
  it.each([
    ['linux-x86_64', 'desktop'],
    ['darwin-aarch64', 'desktop'],
    ['windows-x86_64', 'desktop'],
    ['android-aarch64', 'android'],
    ['ios-aarch64', 'ios'],
  ])('%s → %s', (answer, platform) => {
    expect(platformFromAnswer(answer)).toBe(platform)
  })
})

describe('guessFromUserAgent', () => {
  it.each([
    ['Mozilla/5.0 (Linux; ANDROID 14)', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'desktop'],
  ])('%s → %s', (agent, platform) => {
    expect(guessFromUserAgent(agent)).toBe(platform)
  })
})

describe('initPlatform', () => {
  beforeEach(() => vi.resetModules())

  it('is "web" and ready at once in a browser', async () => {
    const state = await import('./platformState')
    expect(state.platformReady.value).toBe(true)
    expect(await state.initPlatform()).toBe('web')
    expect(state.isWeb()).toBe(true)
  })

  it.each([
    ['the shell answer', new Response('"linux-x86_64"'), 'desktop'],
    ['the user-agent guess after a failure', new Response('"Command app_platform not found"', { status: 400 }), 'android'],
  ])('inside the shell settles on %s', async (_, answer, platform) => {
    vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
    vi.stubGlobal('navigator', { ...navigator, userAgent: 'Mozilla/5.0 (Linux; Android 14)' })
    vi.stubGlobal('fetch', vi.fn<typeof fetch>().mockResolvedValue(answer))
    const state = await import('./platformState')
    expect(state.platformReady.value).toBe(false)
    expect(await state.initPlatform()).toBe(platform)
    expect(state.platform.value).toBe(platform)
    expect(state.platformReady.value).toBe(true)
  })
})
