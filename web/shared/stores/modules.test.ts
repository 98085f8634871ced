import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { MODULES_REFRESH_MS, MODULES_URL, modulesRequestUrl, useModulesStore } from './modules'

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

function answer(body: unknown, status = 200) {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  fetchMock.mockResolvedValueOnce(new Response(text, { status }))
}

function cached() {
  const text = localStorage.getItem('modules.cache')
  return text === null ? null : JSON.parse(text)
}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
})

afterEach(() => {
  vi.useRealTimers()
})

describe('modulesRequestUrl', () => {
  it('adds a time stamp, with & when the address has a query already', () => {
    expect(modulesRequestUrl(17)).toBe(`${MODULES_URL}?t=17`)
    expect(modulesRequestUrl(17, 'https://x/api/app-modules?v=2')).toBe('https://x/api/app-modules?v=2&t=17')
  })
})

describe('refresh', () => {
  it('applies and caches the service document', async () => {
    const modules = useModulesStore()
    answer({ disabled: ['/server/mail'], message: ' Bakım ', updatedAt: '2024-01-31T12:00:00Z' })

    expect(await modules.refresh()).toBe(true)

    const [url, init] = fetchMock.mock.calls[0]
    expect(String(url)).toMatch(new RegExp(`^${MODULES_URL}\\?t=\\d+$`))
    expect(init).toMatchObject({ method: 'GET', cache: 'no-store' })
    expect(new Headers(init!.headers).has('Authorization')).toBe(false)
    expect(modules.disabled).toEqual(['/server/mail'])
    expect(modules.message).toBe('Bakım')
    expect(modules.source).toBe('remote')
    expect(modules.updatedAt).toBe('2024-01-31T12:00:00Z')
    expect(modules.lastError).toBe('')
    expect(cached()).toMatchObject({ disabled: ['/server/mail'], message: 'Bakım', fetchedAt: modules.fetchedAt })
  })

  it.each([
    ['a status outside 2xx', '{"disabled":["server"]}', 503, 'Liste okunamadı'],
    ['a document that does not parse', '{"nothing":true}', 200, 'Liste okunamadı'],
    ['a body that is no JSON', '<html>', 200, /JSON|Unexpected|token/i],
  ])('keeps what it knew after %s', async (_, body, status, error) => {
    const modules = useModulesStore()
    modules.applyPushed({ disabled: ['tools'], message: 'm' })
    answer(body, status)

    expect(await modules.refresh()).toBe(false)
    expect(modules.lastError).toMatch(error)
    expect(modules.disabled).toEqual(['tools'])
    expect(modules.message).toBe('m')
  })

  it('records a network failure without a message as "Bağlantı yok"', async () => {
    const modules = useModulesStore()
    fetchMock.mockRejectedValueOnce(new TypeError(''))
    expect(await modules.refresh()).toBe(false)
    expect(modules.lastError).toBe('Bağlantı yok')
  })

  it('gives up after 8 seconds', async () => {
    vi.useFakeTimers()
    const modules = useModulesStore()
    // A transport that gives up on abort, as the browser's and the shell's do.
    fetchMock.mockImplementationOnce(
      (_, init) => new Promise((_resolve, reject) => init!.signal!.addEventListener('abort', () => reject(init!.signal!.reason))),
    )
    const result = modules.refresh()
    await vi.advanceTimersByTimeAsync(7_999)
    expect(modules.lastError).toBe('')
    await vi.advanceTimersByTimeAsync(1)
    expect(await result).toBe(false)
    expect(modules.lastError).toBe('İstek zaman aşımına uğradı')
    expect(fetchMock.mock.calls[0][1]!.signal!.aborted).toBe(true)
  })

  it('gives up on a body that never ends, and the next refresh starts afresh', async () => {
    vi.useFakeTimers()
    const modules = useModulesStore()
    // The head arrives at once; the body's first piece and then nothing more, until aborted.
    fetchMock.mockImplementationOnce(async (_, init) => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"disabled":'))
          init!.signal!.addEventListener('abort', () => controller.error(init!.signal!.reason))
        },
      })
      return new Response(body, { status: 200 })
    })
    const stalled = modules.refresh()
    await vi.advanceTimersByTimeAsync(8_000)
    expect(await stalled).toBe(false)
    expect(modules.lastError).toBe('İstek zaman aşımına uğradı')

    answer({ disabled: ['media'] })
    expect(await modules.refresh()).toBe(true)
    expect(modules.disabled).toEqual(['media'])
  })

  it('keeps a pushed change over an older document fetched before it', async () => {
    const modules = useModulesStore()
    let deliver!: () => void
    fetchMock.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          deliver = () => resolve(new Response(JSON.stringify({ disabled: ['server'], updatedAt: '2024-01-31T12:00:00Z' })))
        }),
    )
    const late = modules.refresh()
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled())
    modules.applyPushed({ disabled: [], message: '', updatedAt: '2024-01-31T13:00:00Z' })
    deliver()
    expect(await late).toBe(true)
    expect(modules.disabled).toEqual([])
    expect(modules.updatedAt).toBe('2024-01-31T13:00:00Z')
    expect(cached()).toMatchObject({ disabled: [], updatedAt: '2024-01-31T13:00:00Z' })

    // A push that is older than what is held changes nothing either; a newer fetch does.
    modules.applyPushed({ disabled: ['tools'], updatedAt: '2024-01-31T12:30:00Z' })
    expect(modules.disabled).toEqual([])
    answer({ disabled: ['media'], updatedAt: '2024-01-31T14:00:00Z' })
    await modules.refresh()
    expect(modules.disabled).toEqual(['media'])
  })

  it("takes the service's document over a cached one, whatever their times", async () => {
    localStorage.setItem('modules.cache', JSON.stringify({ disabled: [], updatedAt: '2024-01-31T13:00:00Z', fetchedAt: 1 }))
    const modules = useModulesStore()
    await modules.ensureCache()
    answer({ disabled: ['server'], updatedAt: '2024-01-31T12:00:00Z' })
    expect(await modules.refresh()).toBe(true)
    expect(modules.disabled).toEqual(['server'])
  })

  it('joins a refresh that is already running', async () => {
    const modules = useModulesStore()
    answer({ disabled: [] })
    const [first, second] = [modules.refresh(), modules.refresh()]
    expect(await first).toBe(true)
    expect(await second).toBe(true)
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })
})

describe('ensureCache', () => {
  it('reads the cache once and applies it with its fetch time', async () => {
    localStorage.setItem('modules.cache', JSON.stringify({ disabled: ['media'], message: 'x', updatedAt: null, fetchedAt: 5 }))
    const modules = useModulesStore()
    const getItem = vi.spyOn(localStorage, 'getItem')

    await Promise.all([modules.ensureCache(), modules.ensureCache()])
    await modules.ensureCache()

    expect(getItem).toHaveBeenCalledTimes(1)
    expect(modules.source).toBe('cache')
    expect(modules.disabled).toEqual(['media'])
    expect(modules.fetchedAt).toBe(5)
  })

  it('leaves the defaults for a missing or unreadable cache', async () => {
    localStorage.setItem('modules.cache', '{broken')
    const modules = useModulesStore()
    await modules.ensureCache()
    expect(modules.source).toBe('default')
    expect(modules.disabled).toEqual([])
  })
})

describe('applyPushed', () => {
  it('applies a pushed document and ignores one that does not parse', () => {
    const modules = useModulesStore()
    modules.applyPushed(['tools'])
    expect(modules.disabled).toEqual(['tools'])
    expect(modules.source).toBe('remote')
    expect(cached()).toMatchObject({ disabled: ['tools'] })

    modules.applyPushed({ nothing: true })
    expect(modules.disabled).toEqual(['tools'])
  })
})

describe('init', () => {
  it('refreshes at once and every 15 minutes', async () => {
    vi.useFakeTimers()
    fetchMock.mockImplementation(async () => new Response('{"disabled":[]}'))
    const modules = useModulesStore()
    await modules.init()
    await vi.advanceTimersByTimeAsync(0)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(MODULES_REFRESH_MS)
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })
})

describe('isDisabled', () => {
  it('combines the document with the platform restrictions', () => {
    const modules = useModulesStore()
    modules.applyPushed({ disabled: ['/server/mail'] })
    // The tests run as a plain browser: local features are hidden whatever the document says.
    expect(modules.isDisabled('/server/mail')).toBe(true)
    expect(modules.isDisabled('/storage/clipboard')).toBe(true)
    expect(modules.isDisabled('/storage/files')).toBe(false)
  })
})
