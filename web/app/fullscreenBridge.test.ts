import { beforeEach, describe, expect, it, vi } from 'vitest'

const setFullscreen = vi.hoisted(() => vi.fn<(value: boolean) => Promise<void>>())
vi.mock('@/platform/shellBridge', () => ({ shellModule: async () => ({ setFullscreen }) }))

let video: HTMLVideoElement
let exitFullscreen: ReturnType<typeof vi.fn>

/** Makes the document report `element` as its fullscreen element and announces the change. */
function enterFullscreen(element: Element | null) {
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element })
  document.dispatchEvent(new Event('fullscreenchange'))
}

const bridged = () => video.classList.contains('app-fs-el') && document.documentElement.classList.contains('app-fs')

beforeEach(async () => {
  vi.resetModules()
  setFullscreen.mockReset().mockResolvedValue()
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
  exitFullscreen = vi.fn().mockResolvedValue(undefined)
  document.exitFullscreen = exitFullscreen as typeof document.exitFullscreen
  document.body.innerHTML = '<video></video>'
  document.documentElement.className = ''
  video = document.querySelector('video')!
  const { installFullscreenBridge } = await import('./fullscreenBridge')
  installFullscreenBridge()
})

describe('installFullscreenBridge', () => {
  it('turns an element fullscreen request into a window fullscreen', async () => {
    enterFullscreen(video)
    expect(exitFullscreen).toHaveBeenCalled()
    expect(bridged()).toBe(true)
    await vi.waitFor(() => expect(setFullscreen).toHaveBeenCalledWith(true))
  })

  it('ends on Escape, cancelling the key', async () => {
    enterFullscreen(video)
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })
    window.dispatchEvent(escape)
    expect(escape.defaultPrevented).toBe(true)
    expect(bridged()).toBe(false)
    await vi.waitFor(() => expect(setFullscreen).toHaveBeenLastCalledWith(false))
  })

  it('ends when the element leaves the page', async () => {
    enterFullscreen(video)
    video.remove()
    await vi.waitFor(() => expect(document.documentElement.classList.contains('app-fs')).toBe(false))
    await vi.waitFor(() => expect(setFullscreen).toHaveBeenLastCalledWith(false))
  })

  it('ends when the bridged element asks again, and moves to a new element', () => {
    enterFullscreen(video)
    enterFullscreen(video)
    expect(bridged()).toBe(false)

    const other = document.createElement('div')
    document.body.append(other)
    enterFullscreen(video)
    enterFullscreen(other)
    expect(video.classList.contains('app-fs-el')).toBe(false)
    expect(other.classList.contains('app-fs-el')).toBe(true)
  })

  it('leaves Escape alone when nothing is bridged', () => {
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })
    window.dispatchEvent(escape)
    expect(escape.defaultPrevented).toBe(false)
  })
})
