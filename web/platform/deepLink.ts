// Links of the `trevix` URL scheme that the system opened with the app (shell plug-in
// "deep-link"). The first launch's links are the first opening; every later launch of the
// program hands its links to the running one, which announces them as "deep-link://new-url".
import { invoke, listen, type UnlistenFn } from './ipc'

export const NEW_URL_EVENT = 'deep-link://new-url'

/** The links of the latest opening, or null when none has happened yet. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current')
}

/** Calls `handler` with the links of every later opening until the returned function is called. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(NEW_URL_EVENT, (event) => handler(event.payload))
}
