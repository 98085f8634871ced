import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { API_BASE_ORIGIN, SERVICE_ORIGIN } from '@/services/config'

const shell = vi.hoisted(() => ({
  openUrl: vi.fn<(url: string) => Promise<void>>(),
  getCurrent: vi.fn<() => Promise<string[] | null>>(),
  onOpenUrl: vi.fn<(handler: (urls: string[]) => void) => Promise<() => void>>(),
}))

vi.mock('@/platform/shellBridge', () => ({
  shellModule: async (name: string) => {
    if (name === 'opener') return { openUrl: shell.openUrl }
    if (name === 'deepLink') return { getCurrent: shell.getCurrent, onOpenUrl: shell.onOpenUrl }
    throw `no shell module ${name}`
  },
}))

const { handleLinks, installDeepLinks, openLink, routeForLink } = await import('./deepLinks')

function appRouter() {
  return createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: { render: () => null } }] })
}

function enterShell() {
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
}

beforeEach(() => {
  shell.openUrl.mockReset().mockResolvedValue()
  shell.getCurrent.mockReset().mockResolvedValue(null)
  shell.onOpenUrl.mockReset().mockResolvedValue(() => {})
})

describe('routeForLink', () => {
  it.each([
    ['trevix://share/Ab12', '/share/Ab12'],
    ['trevix://share/', null],
    ['trevix://d/77?x=1#top', '/d/77'],
    ['trevix://watch/ROOM42', '/media/watch-party/ROOM42'],
    ['trevix://profile', '/profile'],
    ['trevix://profile/ayse', '/profile/ayse'],
    ['trevix://app/storage/notes', '/storage/notes'],
    ['trevix://app', '/'],
    ['trevix://app//storage//files', '/storage/files'],
    ['trevix://s/xyz', null],
    ['trevix://elsewhere/x', null],
    ['https://svc.example.com/share/Ab12', '/share/Ab12'],
    ['https://svc.example.com/watch/R1', '/media/watch-party/R1'],
    ['https://svc.example.com/', null],
    ['not a link', null],
  ])('%s → %s', (url, route) => {
    expect(routeForLink(url)).toBe(route)
  })
})

describe('handleLinks', () => {
  it('opens the route of the first link that has one', async () => {
    const router = appRouter()
    await installDeepLinks(router)
    await handleLinks(['::bad::', 'trevix://nothing', 'trevix://share/abc', 'trevix://d/1'])
    expect(router.currentRoute.value.path).toBe('/share/abc')
  })

  it.each([
    ['trevix://s/Qx9', 'Qx9'],
    [`${SERVICE_ORIGIN}/s/Qx9`, 'Qx9'],
  ])('opens the short link %s on the service in the browser', async (url, code) => {
    enterShell()
    await installDeepLinks(appRouter())
    await handleLinks([url, 'trevix://share/later'])
    expect(shell.openUrl).toHaveBeenCalledWith(`${SERVICE_ORIGIN}/s/${code}`)
  })
})

describe('installDeepLinks', () => {
  it('routes the links that started the program and those opened later', async () => {
    enterShell()
    const router = appRouter()
    shell.getCurrent.mockResolvedValue(['trevix://profile/ayse'])
    await installDeepLinks(router)
    expect(router.currentRoute.value.path).toBe('/profile/ayse')

    const handler = shell.onOpenUrl.mock.calls[0][0]
    handler(['trevix://app/storage/notes'])
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/storage/notes'))
  })

  it('loses no link that arrives while the first ones are asked for or routed, and keeps their order', async () => {
    enterShell()
    const router = appRouter()
    const visited: string[] = []
    router.afterEach((to) => void visited.push(to.path))
    // The shell's event: delivered to the listeners registered at that moment, else lost.
    const listeners: ((urls: string[]) => void)[] = []
    const secondLaunch = (url: string) => listeners.forEach((listener) => listener([url]))
    shell.onOpenUrl.mockImplementation(async (handler) => (listeners.push(handler), () => {}))
    shell.getCurrent.mockImplementation(async () => {
      secondLaunch('trevix://app/storage/notes')
      return ['trevix://profile/ayse']
    })
    router.beforeEach((to) => {
      if (to.path === '/profile/ayse') secondLaunch('trevix://app/storage/files')
    })

    await installDeepLinks(router)
    await vi.waitFor(() => expect(visited).toEqual(['/profile/ayse', '/storage/notes', '/storage/files']))
  })

  it('does not talk to the shell in a browser', async () => {
    await installDeepLinks(appRouter())
    expect(shell.getCurrent).not.toHaveBeenCalled()
  })
})

describe('openLink', () => {
  it('routes a link on the service origin inside the app', async () => {
    enterShell()
    const router = appRouter()
    await installDeepLinks(router)
    await openLink(`${API_BASE_ORIGIN}/share/abc`)
    expect(router.currentRoute.value.path).toBe('/share/abc')
    expect(shell.openUrl).not.toHaveBeenCalled()
  })

  it('opens the same path on another host with the system', async () => {
    enterShell()
    await installDeepLinks(appRouter())
    await openLink('https://elsewhere.example/share/abc')
    expect(shell.openUrl).toHaveBeenCalledWith('https://elsewhere.example/share/abc')
  })

  it('opens a new tab without opener in a browser', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    await openLink(`${API_BASE_ORIGIN}/share/abc`)
    expect(open).toHaveBeenCalledWith(`${API_BASE_ORIGIN}/share/abc`, '_blank', 'noopener,noreferrer')
  })

  it('never fails', async () => {
    enterShell()
    shell.openUrl.mockRejectedValue('Not allowed to open url ftp://x')
    await expect(openLink('ftp://x')).resolves.toBeUndefined()
  })
})
