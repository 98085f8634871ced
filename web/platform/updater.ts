// Signed self-updates (shell plug-in "updater"). `check` asks the shell whether the update
// manifest offers a newer version; `downloadAndInstall` has the shell download the package,
// verify its signature against the app's trusted key and install it, reporting progress.
import { invoke, listen } from './ipc'

export const PROGRESS_EVENT = 'updater://download-progress'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** What the shell answers for a newer release; `rid` names it in later calls. */
interface UpdateMetadata {
  rid: number
  currentVersion: string
  version: string
  date: string | null
  body: string | null
}

type ProgressMessage = DownloadEvent & { channel: string }

export class Update {
  readonly rid: number
  readonly currentVersion: string
  readonly version: string
  readonly date: string | null
  /** Release notes as Markdown. */
  readonly body: string | null

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid
    this.currentVersion = metadata.currentVersion
    this.version = metadata.version
    this.date = metadata.date
    this.body = metadata.body
  }

  /**
   * Downloads, verifies and installs this update. `onEvent` sees "Started" (with the length when
   * the server announces it), "Progress" for each received piece and "Finished" when the download
   * is complete; the promise settles once the update is installed, or rejects with the reason.
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = crypto.randomUUID()
    const unlisten = await listen<ProgressMessage>(PROGRESS_EVENT, ({ payload }) => {
      if (payload.channel !== channel) return
      const { channel: _, ...event } = payload
      onEvent?.(event as DownloadEvent)
    })
    try {
      await invoke('plugin:updater|download_and_install', { rid: this.rid, channel })
    } finally {
      unlisten()
    }
  }
}

/** The newer release the update manifest offers, or null when this version is current. */
export async function check(options: { timeout?: number } = {}): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', { ...options })
  return metadata ? new Update(metadata) : null
}
