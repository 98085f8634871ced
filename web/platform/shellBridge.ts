// The one place where the front end loads the shell's plug-in modules, the other files of this folder.
// Each module is fetched on first use, so pages that never need one never load it; the
// interfaces below are what the front end relies on of each, checked against the modules.

export interface ShellHttp {
  /** The standard fetch, carried out by the shell (allow-listed hosts only). */
  fetch(input: string, init?: RequestInit): Promise<Response>
}

export interface ShellApp {
  getVersion(): Promise<string>
}

export interface ShellStoreFile {
  get<T>(key: string): Promise<T | null | undefined>
  set(key: string, value: unknown): Promise<void>
  delete(key: string): Promise<boolean>
  save(): Promise<void>
}

export interface ShellStore {
  load(file: string): Promise<ShellStoreFile>
}

export interface ShellOpener {
  openUrl(url: string): Promise<void>
  openPath(path: string): Promise<void>
  /** Sends clicks on links that would open a new window to the system; answers the undo. */
  installExternalLinks(): () => void
}

export interface ShellWindow {
  isVisible(): Promise<boolean>
  isFocused(): Promise<boolean>
  isMinimized(): Promise<boolean>
  setFullscreen(value: boolean): Promise<void>
}

export interface ShellNotification {
  isPermissionGranted(): Promise<boolean>
  requestPermission(): Promise<string>
  sendNotification(notification: { title: string; body?: string }): Promise<void>
}

export interface ShellProcess {
  exit(code?: number): Promise<void>
  relaunch(): Promise<void>
}

export interface ShellDeepLink {
  /** Links of the latest opening of the program, or null before the first. */
  getCurrent(): Promise<string[] | null>
  onOpenUrl(handler: (urls: string[]) => void): Promise<() => void>
}

export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export interface ShellUpdate {
  version: string
  currentVersion: string
  date?: string | null
  body?: string | null
  downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>
}

export interface ShellUpdater {
  check(options?: { timeout?: number }): Promise<ShellUpdate | null>
}

export interface ShellFileHandle {
  write(bytes: Uint8Array | ArrayBuffer): Promise<number>
  close(): Promise<void>
}

export interface ShellFs {
  exists(path: string): Promise<boolean>
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>
  open(
    path: string,
    options?: { write?: boolean; append?: boolean; create?: boolean; createNew?: boolean; truncate?: boolean },
  ): Promise<ShellFileHandle>
  writeFile(path: string, bytes: Uint8Array | ArrayBuffer): Promise<void>
  remove(path: string, options?: { recursive?: boolean }): Promise<void>
}

export interface ShellPath {
  downloadDir(): Promise<string>
  join(...parts: string[]): Promise<string>
  dirname(path: string): Promise<string>
}

export interface ShellDialog {
  open(options?: {
    title?: string
    directory?: boolean
    recursive?: boolean
    multiple?: boolean
    defaultPath?: string
  }): Promise<string | string[] | null>
}

export interface ShellModules {
  http: ShellHttp
  app: ShellApp
  store: ShellStore
  opener: ShellOpener
  window: ShellWindow
  process: ShellProcess
  deepLink: ShellDeepLink
  updater: ShellUpdater
  notification: ShellNotification
  fs: ShellFs
  path: ShellPath
  dialog: ShellDialog
}

const loaders: { [K in keyof ShellModules]: () => Promise<ShellModules[K]> } = {
  http: () => import('@/platform/http'),
  app: () => import('@/platform/app'),
  store: () => import('@/platform/store'),
  opener: () => import('@/platform/opener'),
  window: () => import('@/platform/window'),
  process: () => import('@/platform/process'),
  deepLink: () => import('@/platform/deepLink'),
  updater: () => import('@/platform/updater'),
  notification: () => import('@/platform/notification'),
  fs: () => import('@/platform/fs'),
  path: () => import('@/platform/path'),
  dialog: () => import('@/platform/dialog'),
}

/** Loads the shell module `name` (web/platform/<name>.ts) on first use. */
export function shellModule<K extends keyof ShellModules>(name: K): Promise<ShellModules[K]> {
  return loaders[name]()
}
