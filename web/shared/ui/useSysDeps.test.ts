import { beforeEach, describe, expect, it, vi } from 'vitest'

let sysDeps: typeof import('./useSysDeps')
let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

const OK = { ok: true, missing: [], distro: 'debian', install_cmd: null, can_install: false }
const MISSING = { ok: false, missing: ['gst-libav'], distro: 'debian', install_cmd: 'apt install gstreamer1.0-libav', can_install: true }

/** Answers IPC calls by command name: a value, or {fail: text} for HTTP 400. */
function commands(table: Record<string, unknown>) {
  fetchMock.mockImplementation(async (input) => {
    const name = decodeURIComponent(String(input).split('/').pop()!)
    const result = typeof table[name] === 'function' ? await (table[name] as () => unknown)() : table[name]
    if (result && typeof result === 'object' && 'fail' in result) return new Response(JSON.stringify(result.fail), { status: 400 })
    return new Response(JSON.stringify(result ?? null))
  })
}

beforeEach(async () => {
  vi.resetModules()
  sysDeps = await import('./useSysDeps')
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
})

describe('useSysDeps', () => {
  it('stores the check answer, and keeps the old one when the check fails', async () => {
    const { status, check } = sysDeps.useSysDeps()
    commands({ sysdeps_check: MISSING })
    await check()
    expect(status.state).toEqual(MISSING)
    commands({ sysdeps_check: { fail: 'boom' } })
    await check()
    expect(status.state).toEqual(MISSING)
    expect(status.checked).toBe(true)
  })

  it('keeps the initial ok state when the very first check fails', async () => {
    const { status, check } = sysDeps.useSysDeps()
    commands({ sysdeps_check: { fail: 'Command sysdeps_check not found' } })
    await check()
    expect(status.state.ok).toBe(true)
  })

  it('installs once when asked twice quickly', async () => {
    let finish!: () => void
    commands({ sysdeps_install: () => new Promise<void>((resolve) => (finish = resolve)), sysdeps_check: OK })
    const { status, install } = sysDeps.useSysDeps()
    const first = install()
    expect(await install()).toBe(false)
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'))
    finish()
    expect(await first).toBe(true)
    expect(status.installed).toBe(true)
    expect(status.installing).toBe(false)
    expect(fetchMock.mock.calls.filter(([url]) => String(url).endsWith('sysdeps_install'))).toHaveLength(1)
  })

  it.each([
    ['components still missing', { sysdeps_install: null, sysdeps_check: MISSING }, 'Kurulum bitti ama eklentiler hâlâ bulunamadı: gst-libav'],
    ['the install failing', { sysdeps_install: { fail: 'Bu platformda gerekmiyor' } }, 'Bu platformda gerekmiyor'],
  ])('reports %s', async (_, table, error) => {
    commands(table)
    const { status, install } = sysDeps.useSysDeps()
    expect(await install()).toBe(false)
    expect(status.error).toBe(error)
    expect(status.installing).toBe(false)
  })

  it('outside the shell only marks itself checked', async () => {
    vi.stubGlobal('__ORVANE_IPC__', undefined)
    const { status, check } = sysDeps.useSysDeps()
    expect(await check()).toEqual({ ok: true, missing: [], distro: '', install_cmd: null, can_install: false })
    expect(status.checked).toBe(true)
    expect(fetchMock).not.toHaveBeenCalled()
  })
})
