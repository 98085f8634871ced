import { beforeEach, describe, expect, it, vi } from 'vitest'
import { EVENT_NAME } from './ipc'
import { check, PROGRESS_EVENT, type DownloadEvent } from './updater'

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

const emit = (payload: unknown) =>
  window.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: { event: PROGRESS_EVENT, payload } }))

function requestBody(call: number) {
  return JSON.parse(String(fetchMock.mock.calls[call][1]!.body))
}

const RELEASE = { rid: 7, currentVersion: '0.1.0', version: '0.2.0', date: '2025-01-31T12:00:00Z', body: '## Yeni' }

beforeEach(() => {
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: vi.fn() }))
})

describe('check', () => {
  it('answers null when the running version is current', async () => {
    fetchMock.mockResolvedValueOnce(new Response('null', { status: 200 }))
    await expect(check({ timeout: 15000 })).resolves.toBeNull()
    expect(String(fetchMock.mock.calls[0][0])).toBe('orvane://localhost/ipc/plugin%3Aupdater%7Ccheck')
    expect(requestBody(0)).toEqual({ timeout: 15000 })
  })

  it('answers the newer release with its details', async () => {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(RELEASE), { status: 200 }))
    const update = await check()
    expect(update).toMatchObject({ version: '0.2.0', currentVersion: '0.1.0', date: RELEASE.date, body: '## Yeni' })
  })

  it('rejects with the shell’s reason', async () => {
    fetchMock.mockResolvedValueOnce(new Response('"Güncelleme bilgisinde linux-x86_64 için paket yok"', { status: 400 }))
    await expect(check()).rejects.toBe('Güncelleme bilgisinde linux-x86_64 için paket yok')
  })
})

describe('downloadAndInstall', () => {
  async function pendingUpdate() {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(RELEASE), { status: 200 }))
    return (await check())!
  }

  it('passes on the progress of its own channel only, then settles', async () => {
    const update = await pendingUpdate()
    let finish!: (response: Response) => void
    fetchMock.mockReturnValueOnce(new Promise<Response>((resolve) => (finish = resolve)))
    const events: DownloadEvent[] = []
    const done = update.downloadAndInstall((event) => events.push(event))
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2))

    const { rid, channel } = requestBody(1)
    expect(rid).toBe(7)
    expect(typeof channel).toBe('string')
    emit({ channel, event: 'Started', data: { contentLength: 300 } })
    emit({ channel: 'someone-else', event: 'Progress', data: { chunkLength: 999 } })
    emit({ channel, event: 'Progress', data: { chunkLength: 100 } })
    emit({ channel, event: 'Progress', data: { chunkLength: 200 } })
    emit({ channel, event: 'Finished' })
    finish(new Response('null', { status: 200 }))
    await done

    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ])
    emit({ channel, event: 'Progress', data: { chunkLength: 1 } })
    expect(events).toHaveLength(4)
  })

  it('rejects with the refusal and stops listening', async () => {
    const update = await pendingUpdate()
    fetchMock.mockResolvedValueOnce(new Response('"Paketin imzası doğrulanamadı"', { status: 400 }))
    const onEvent = vi.fn()
    await expect(update.downloadAndInstall(onEvent)).rejects.toBe('Paketin imzası doğrulanamadı')
    const { channel } = requestBody(1)
    emit({ channel, event: 'Finished' })
    expect(onEvent).not.toHaveBeenCalled()
  })
})
