import { beforeEach, describe, expect, it, vi } from 'vitest'
import { getCurrent, onOpenUrl } from './deepLink'
import { EVENT_NAME } from './ipc'

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

beforeEach(() => {
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: vi.fn() }))
})

describe('deepLink', () => {
  it.each([
    ['null before the first opening', 'null', null],
    ['the links of the latest opening', '["trevix://share/abc"]', ['trevix://share/abc']],
  ])('getCurrent answers %s', async (_, body, value) => {
    fetchMock.mockResolvedValueOnce(new Response(body, { status: 200 }))
    await expect(getCurrent()).resolves.toEqual(value)
    expect(String(fetchMock.mock.calls[0][0])).toBe('orvane://localhost/ipc/plugin%3Adeep-link%7Cget_current')
  })

  it('getCurrent rejects with the shell’s refusal', async () => {
    fetchMock.mockResolvedValueOnce(new Response('"Command plugin:deep-link|get_current not allowed by ACL"', { status: 400 }))
    await expect(getCurrent()).rejects.toBe('Command plugin:deep-link|get_current not allowed by ACL')
  })

  it('onOpenUrl hands over each opening’s links until unlistened', async () => {
    const handler = vi.fn()
    const unlisten = await onOpenUrl(handler)
    const fire = (event: string, payload: unknown) =>
      window.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: { event, payload } }))
    fire('deep-link://new-url', ['trevix://app/storage', 'trevix://profile'])
    fire('updater://download-progress', ['trevix://nope'])
    unlisten()
    fire('deep-link://new-url', ['trevix://late'])
    expect(handler.mock.calls).toEqual([[['trevix://app/storage', 'trevix://profile']]])
  })
})
