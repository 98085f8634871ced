// One back-end session of a server page (database, Redis): opening it under a fresh id, the
// running job the frame shows while it is open (a session: the page tells its calls with
// `trackCalls`), and closing it. A close the back end refuses
// still forgets the session here.
import { ref } from 'vue'
import { isShell } from '@/platform'
import { useJobsStore } from '@/shared/stores/jobs'
import { useFlash } from '@/shared/ui/useFlash'

const FLASH_MS = 2800

export interface SessionPage {
  /** The job's id and what it shows: `${label}: ${connection name}`. */
  job: { id: string; label: string; path: string; icon: string }
  /** Said when the page runs outside the desktop application. */
  desktopOnly: string
  close(id: string): Promise<unknown>
  /** Clears what the page showed of the closed session. */
  closed(): void
}

export interface SessionTarget {
  /** What the target lacks, said instead of connecting; empty when it is complete. */
  missing: string
  open(id: string): Promise<unknown>
  name: string
  host: string
  /** Runs once the session is open (first loads); a throw is said and answers false. */
  opened(): Promise<unknown>
}

export function useConnectionSession(page: SessionPage) {
  const jobs = useJobsStore()
  const shell = isShell()
  const { text: flash, kind: flashKind, flash: say, fail, clear: clearFlash } = useFlash(FLASH_MS)
  const sessionId = ref<string | null>(null)
  const connected = ref(false)
  const connecting = ref(false)
  const connectionName = ref('')
  const connectedHost = ref('')

  /** Answers whether the session opened. A connect while another is running is ignored: both would
   * open a session and only the last would be kept, the other left open on the back end. */
  async function connect(target: SessionTarget): Promise<boolean> {
    if (connecting.value) return false
    if (!shell) {
      fail(page.desktopOnly)
      return false
    }
    if (target.missing) {
      fail(target.missing)
      return false
    }
    connecting.value = true
    const id = crypto.randomUUID()
    try {
      await target.open(id)
      // What an earlier attempt said (its failure) is not about the session now open.
      clearFlash()
      sessionId.value = id
      connected.value = true
      connectionName.value = target.name
      jobs.start({ ...page.job, label: `${page.job.label}: ${target.name}`, cancel: disconnect, session: true })
      connectedHost.value = target.host
      await target.opened()
      return true
    } catch (error) {
      fail(String(error))
      return false
    } finally {
      connecting.value = false
    }
  }

  async function disconnect() {
    const id = sessionId.value
    if (id) {
      try {
        await page.close(id)
      } catch {
        // the session is forgotten whatever the back end answers
      }
    }
    sessionId.value = null
    connected.value = false
    jobs.finish(page.job.id)
    page.closed()
  }

  return { shell, flash, flashKind, say, fail, sessionId, connected, connecting, connectionName, connectedHost, connect, disconnect }
}
