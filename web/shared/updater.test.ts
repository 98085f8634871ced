import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiResult } from '@/services/apiResults'
import type { ShellUpdate, UpdateDownloadEvent } from '@/platform/shellBridge'

const shell = vi.hoisted(() => ({
  getVersion: vi.fn<() => Promise<string>>(),
  check: vi.fn<(options?: { timeout?: number }) => Promise<unknown>>(),
  relaunch: vi.fn<() => Promise<void>>(),
}))

vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name === 'app') return { getVersion: shell.getVersion }
    if (name === 'updater') return { check: shell.check }
    if (name === 'process') return { relaunch: shell.relaunch }
    throw `no shell module ${name}`
  },
}))

type Updater = typeof import('./updater')
let updater: Updater
let serviceGet: ReturnType<typeof vi.fn<(path: string) => Promise<ApiResult>>>
let ipcFetch: ReturnType<typeof vi.fn<typeof fetch>>

function offer(fields: Record<string, unknown>): ApiResult {
  return { ok: true, status: 200, data: { updateAvailable: true, version: '0.2.0', pubDate: '2024-03-05T10:00:00Z', notes: '* yeni', hard: false, minSupported: null, ...fields } }
}

function pkg(downloadAndInstall: ShellUpdate['downloadAndInstall'] = async () => {}): ShellUpdate {
  return { version: '0.2.0', currentVersion: '0.1.0', date: '2024-03-01', body: 'paket notları', downloadAndInstall }
}

async function loadUpdater({ inShell = true } = {}) {
  vi.resetModules()
  if (inShell) vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
  updater = await import('./updater')
  const { installFrameServices } = await import('./frameServices')
  installFrameServices({ api: { get: serviceGet as never } })
}

beforeEach(() => {
  serviceGet = vi.fn()
  ipcFetch = vi.fn<typeof fetch>().mockResolvedValue(new Response('"linux-x86_64"'))
  vi.stubGlobal('fetch', ipcFetch)
  shell.getVersion.mockResolvedValue('0.1.0')
  shell.check.mockReset()
  shell.relaunch.mockReset()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('checkForUpdate', () => {
  it('outside the shell asks nobody and reports up to date on a manual check', async () => {
    await loadUpdater({ inShell: false })
    await updater.checkForUpdate(true)
    expect(updater.updState.value).toBe('uptodate')
    expect(updater.booted.value).toBe(true)
    expect(serviceGet).not.toHaveBeenCalled()
  })

  it('sends the shell version and platform, and is up to date when the service says so', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue({ ok: true, status: 200, data: { updateAvailable: false } })
    await updater.checkForUpdate(true)
    expect(serviceGet).toHaveBeenCalledWith('/app/updates/check?current=0.1.0&platform=linux-x86_64')
    expect(updater.updState.value).toBe('uptodate')
    expect(updater.update.value).toBeNull()
    expect(updater.booted.value).toBe(true)
  })

  it('falls back to "0.0.0" and "unknown" when the shell cannot tell, asking only once', async () => {
    await loadUpdater()
    shell.getVersion.mockRejectedValue('Command plugin:app|version not allowed by ACL')
    ipcFetch.mockResolvedValue(new Response('"Command app_platform not found"', { status: 400 }))
    serviceGet.mockResolvedValue({ ok: true, status: 200, data: { updateAvailable: false } })
    await updater.checkForUpdate()
    await updater.checkForUpdate()
    expect(serviceGet).toHaveBeenLastCalledWith('/app/updates/check?current=0.0.0&platform=unknown')
    expect(shell.getVersion).toHaveBeenCalledTimes(1)
    expect(updater.updState.value).toBe('idle')
  })

  it('offers an update the shell has a package for, with the service notes first', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({}))
    shell.check.mockResolvedValue(pkg())
    await updater.checkForUpdate()
    expect(shell.check).toHaveBeenCalledWith({ timeout: 15000 })
    expect(updater.updState.value).toBe('available')
    expect(updater.update.value).toEqual({
      version: '0.2.0',
      currentVersion: '0.1.0',
      date: '2024-03-05T10:00:00Z',
      body: '* yeni',
      hard: false,
      minSupported: null,
    })
    expect(updater.hardBlock.value).toBe(false)
  })

  it('reports a missing package when the shell finds no newer version', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({ notes: '' }))
    shell.check.mockResolvedValue(null)
    await updater.checkForUpdate()
    expect(updater.updState.value).toBe('error')
    expect(updater.updError.value).toBe('Güncelleme paketi bulunamadı (latest.json)')
  })

  it('keeps the updater failure text when the package check fails', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({ hard: true, minSupported: '0.1.5' }))
    shell.check.mockRejectedValue('signature mismatch')
    await updater.checkForUpdate()
    expect(updater.updError.value).toBe('signature mismatch')
    expect(updater.hardBlock.value).toBe(true)
  })

  it.each([
    [true, 'error'],
    [false, 'idle'],
  ])('a failed service call (manual %s) ends in %s with its text', async (manual, state) => {
    await loadUpdater()
    serviceGet.mockResolvedValue({ ok: false, status: 0, error: '' })
    await updater.checkForUpdate(manual)
    expect(updater.updState.value).toBe(state)
    expect(updater.updError.value).toBe('Kontrol edilemedi')
  })
})

describe('installUpdate', () => {
  it('reports progress against the announced length', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({}))
    const seen: number[] = []
    shell.check.mockResolvedValue(
      pkg(async (onEvent) => {
        const events: UpdateDownloadEvent[] = [
          { event: 'Started', data: { contentLength: 200 } },
          { event: 'Progress', data: { chunkLength: 50 } },
          { event: 'Progress', data: { chunkLength: 100 } },
        ]
        for (const event of events) {
          onEvent?.(event)
          seen.push(updater.updProgress.value)
        }
        onEvent?.({ event: 'Finished' })
        expect(updater.updState.value).toBe('installing')
      }),
    )
    await updater.checkForUpdate()
    await updater.installUpdate()
    expect(seen).toEqual([0, 0.25, 0.75])
    expect(updater.updProgress.value).toBe(1)
    expect(updater.updState.value).toBe('ready')
  })

  it('stays at 0 % while the length is unknown', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({}))
    shell.check.mockResolvedValue(
      pkg(async (onEvent) => {
        onEvent?.({ event: 'Started', data: {} })
        onEvent?.({ event: 'Progress', data: { chunkLength: 500 } })
        expect(updater.updProgress.value).toBe(0)
        throw 'disk full'
      }),
    )
    await updater.installUpdate()
    expect(updater.updState.value).toBe('error')
    expect(updater.updError.value).toBe('disk full')
  })

  it('checks first when nothing is pending and stops when still nothing is', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue({ ok: true, status: 200, data: { updateAvailable: false } })
    await updater.installUpdate()
    expect(updater.updState.value).toBe('uptodate')
  })
})

describe('dismissUpdate', () => {
  it('postpones a soft update by version, never a mandatory one', async () => {
    await loadUpdater()
    serviceGet.mockResolvedValue(offer({}))
    shell.check.mockResolvedValue(pkg())
    await updater.checkForUpdate()
    updater.dismissUpdate()
    expect(updater.dismissedVersion.value).toBe('0.2.0')
    expect(updater.updState.value).toBe('idle')

    serviceGet.mockResolvedValue(offer({ version: '0.3.0', hard: true }))
    await updater.checkForUpdate()
    updater.dismissUpdate()
    expect(updater.dismissedVersion.value).toBe('0.2.0')
    expect(updater.updState.value).toBe('available')
  })
})

describe('installUpdaterSchedule', () => {
  it('shows the app after 4 s at the latest and checks every 6 hours', async () => {
    vi.useFakeTimers()
    await loadUpdater()
    serviceGet.mockReturnValue(new Promise(() => {}))
    updater.installUpdaterSchedule()
    await vi.advanceTimersByTimeAsync(3999)
    expect(updater.booted.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(updater.booted.value).toBe(true)
    expect(serviceGet).toHaveBeenCalledTimes(1)

    serviceGet.mockResolvedValue({ ok: true, status: 200, data: { updateAvailable: false } })
    await vi.advanceTimersByTimeAsync(6 * 60 * 60 * 1000)
    expect(serviceGet).toHaveBeenCalledTimes(2)
  })
})
