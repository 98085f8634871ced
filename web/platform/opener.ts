// Hands links and local files to the system's default application (plug-in "opener"). The
// shell opens only http and https links, and files in the home and download folders.
import { invoke } from './ipc'

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path })
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:'])

/**
 * Sends clicked links that would open a new window (target "_blank", or Ctrl or Shift held) to
 * the system instead: the app's window never opens another. A click that a handler already
 * cancelled, another button, or Meta or Alt held is left alone. Whether the link opens is not
 * reported (the shell refuses mailto: and tel:). Answers the function that removes the handler.
 */
export function installExternalLinks(target: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    const link = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null
    if (!link || !(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return
    let url: URL
    try {
      url = new URL(link.href)
    } catch {
      return
    }
    if (!EXTERNAL_SCHEMES.has(url.protocol)) return
    event.preventDefault()
    openUrl(url.href).catch(() => {})
  }
  target.addEventListener('click', onClick)
  return () => target.removeEventListener('click', onClick)
}
