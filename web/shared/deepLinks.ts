// Links into the application: the `trevix` scheme that the system hands to the program, and
// links on the service's own web origins, which open as in-app routes instead of a browser.
import type { Router } from 'vue-router'
import { isShell } from '@/platform'
import { API_BASE_ORIGIN, PUBLIC_WEB, SERVICE_ORIGIN } from '@/services/config'
import { shellModule } from '@/platform/shellBridge'

const LINK_SCHEME = 'trevix:'

function parse(url: string): URL | null {
  try {
    return new URL(url)
  } catch {
    return null
  }
}

function segmentsOf(link: URL): string[] {
  const parts = link.protocol === LINK_SCHEME ? [link.host, ...link.pathname.split('/')] : link.pathname.split('/')
  return parts.filter(Boolean)
}

/** The in-app route a link stands for, or null. Query and fragment are ignored. */
export function routeForLink(url: string): string | null {
  const link = parse(url)
  if (!link) return null
  const [first, ...rest] = segmentsOf(link)
  const tail = rest.join('/')
  switch (first) {
    case 'share':
      return tail ? `/share/${tail}` : null
    case 'd':
      return tail ? `/d/${tail}` : null
    case 'watch':
      return tail ? `/media/watch-party/${tail}` : null
    case 'profile':
      return tail ? `/profile/${tail}` : '/profile'
    case 'app':
      return `/${tail}`
    default:
      return null
  }
}

/**
 * The code of a short link, or null for other links. A short link has the host "s" or a path
 * beginning with "/s/"; its code is the path (scheme trevix) or the path after "/s".
 */
export function shortLinkCode(link: URL): string | null {
  if (link.host !== 's' && !link.pathname.startsWith('/s/')) return null
  const path = link.protocol === LINK_SCHEME ? link.pathname : link.pathname.replace(/^\/s/, '')
  return path.replace(/^\//, '')
}

let router: Router | null = null

function originOf(address: string): string {
  return parse(address)?.origin ?? ''
}

/** Opens a link: as an in-app route when it is one of ours, else with the system or a new tab. */
export async function openLink(url: string): Promise<void> {
  try {
    if (!isShell()) {
      window.open(url, '_blank', 'noopener,noreferrer')
      return
    }
    const origin = parse(url)?.origin
    const ours = origin !== undefined && (origin === API_BASE_ORIGIN || origin === originOf(PUBLIC_WEB))
    const route = ours ? routeForLink(url) : null
    if (route && router) {
      await router.push(route)
      return
    }
    await (await shellModule('opener')).openUrl(url)
  } catch {
    // a link that cannot be opened is ignored
  }
}

/** Follows the first link of `urls` that leads somewhere: a route, or a short link's page. */
export async function handleLinks(urls: readonly string[]): Promise<void> {
  for (const url of urls) {
    const link = parse(url)
    if (!link) continue
    const route = routeForLink(url)
    if (route) {
      await router?.push(route)
      return
    }
    const code = shortLinkCode(link)
    if (code !== null) {
      await openLink(`${SERVICE_ORIGIN}/s/${code}`)
      return
    }
  }
}

/**
 * Routes the links that started the program and every link opened later, one batch after the
 * other in the order they came. The listener is in place before the first links are asked for,
 * so a link of a second launch that arrives meanwhile waits its turn instead of being lost.
 */
export async function installDeepLinks(appRouter: Router): Promise<void> {
  router = appRouter
  if (!isShell()) return
  let routing: Promise<void> = Promise.resolve()
  const route = (urls: readonly string[]) => {
    routing = routing.then(() => handleLinks(urls)).catch(() => {
      // a link that cannot be routed is skipped
    })
    return routing
  }
  // Later links wait until the first ones are known, so that they are routed after them.
  let arrived: string[][] | null = []
  try {
    const deepLink = await shellModule('deepLink')
    await deepLink.onOpenUrl((urls) => {
      if (arrived) arrived.push(urls)
      else void route(urls)
    })
    const initial = await deepLink.getCurrent().catch(() => null)
    if (initial?.length) void route(initial)
  } catch {
    // without the deep-link plug-in links simply do not arrive
  }
  const early = arrived
  arrived = null
  for (const urls of early) void route(urls)
  await routing
}
