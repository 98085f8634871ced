// Long-running work of any view (a terminal session, a query, an archive being packed),
// shown as chips in the side rail. Finished jobs stay visible for a moment, then go.
//
// A chip's ring turns only while something runs. Work (an archive being packed) runs as long as
// its job does. A session (a connection, a room, a form held open) is only open: its ring turns
// while one of its calls runs (`setCallsRunning`, fed by `trackCalls`) and stands still otherwise.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { joinSignOut } from '../signOut'

export const FINISHED_JOB_LINGER_MS = 1500

export interface Job {
  id: string
  label: string
  /** Route of the page that owns the job. */
  path: string
  icon: string
  cancel?: () => unknown
  /** 0 to 1 when known. */
  progress?: number
  /** "running", then "done" or another final word. */
  status: string
  note?: string
  startedAt: number
  /** Something held open rather than work that ends by itself: it runs only during its calls. */
  session?: boolean
  /**
   * Work of the device that no signed-in user owns (an archive being packed): it goes on across a
   * sign-out. Every other job is cancelled and ended when the user signs out.
   */
  deviceWide?: boolean
}

export type NewJob = Omit<Job, 'status' | 'startedAt'> & Partial<Pick<Job, 'status' | 'startedAt'>>

/** Running jobs of one page, drawn as one chip. */
export interface JobGroup {
  path: string
  icon: string
  startedAt: number
  count: number
  /** Mean progress when every job reports one. */
  progress?: number
  label: string
  cancellable: boolean
  /** Whether something of the page runs now: work, or a session with a call running. */
  working: boolean
}

/** The running jobs by page; `callsRunning` names the sessions with a call running. */
export function groupJobsByPath(running: readonly Job[], callsRunning: ReadonlySet<string> = new Set()): JobGroup[] {
  const byPath = new Map<string, Job[]>()
  for (const job of running) {
    const group = byPath.get(job.path)
    if (group) group.push(job)
    else byPath.set(job.path, [job])
  }
  return [...byPath.entries()].map(([path, jobs]) => {
    const [oldest] = jobs
    const everyHasProgress = jobs.every((job) => typeof job.progress === 'number')
    const group: JobGroup = {
      path,
      icon: oldest.icon,
      startedAt: oldest.startedAt,
      count: jobs.length,
      label: jobs.length === 1 ? oldest.label : `${jobs.length} iş: ${jobs.map((job) => job.label).join(', ')}`,
      cancellable: jobs.some((job) => typeof job.cancel === 'function'),
      working: jobs.some((job) => !job.session || callsRunning.has(job.id)),
    }
    if (everyHasProgress) group.progress = jobs.reduce((sum, job) => sum + job.progress!, 0) / jobs.length
    return group
  })
}

export const useJobsStore = defineStore('jobs', () => {
  const jobs = ref<Job[]>([])
  /** Ids of the sessions with a call running; kept apart from the jobs, as a call may start first. */
  const callsRunning = ref(new Set<string>())

  const running = computed(() =>
    jobs.value.filter((job) => job.status === 'running').sort((a, b) => a.startedAt - b.startedAt),
  )
  const byPath = computed(() => groupJobsByPath(running.value, callsRunning.value))

  function start(job: NewJob): Job {
    const started: Job = { startedAt: Date.now(), status: 'running', ...job }
    jobs.value = [...jobs.value.filter((existing) => existing.id !== job.id), started]
    return jobs.value[jobs.value.length - 1]
  }

  function update(id: string, fields: Partial<Omit<Job, 'id'>>) {
    const job = jobs.value.find((existing) => existing.id === id)
    if (job) Object.assign(job, fields)
  }

  function finish(id: string, status = 'done', note?: string) {
    const job = jobs.value.find((existing) => existing.id === id)
    if (!job) return
    job.status = status
    job.note = note
    if (status === 'done') job.progress = 1
    else delete job.progress
    leaveLater(job)
  }

  // Finished records in the order they finished, with the time each goes. One timer takes every
  // record whose time has come, so hundreds of jobs ending together change the list once, not
  // once each. Only the finished record goes: a job started again under the same id stays.
  const leaving: { job: Job; at: number }[] = []
  let leaveTimer: ReturnType<typeof setTimeout> | null = null

  function leaveLater(job: Job) {
    leaving.push({ job, at: Date.now() + FINISHED_JOB_LINGER_MS })
    leaveTimer ??= setTimeout(takeLeaving, FINISHED_JOB_LINGER_MS)
  }

  function takeLeaving() {
    leaveTimer = null
    const now = Date.now()
    const due = new Set<Job>()
    while (leaving.length > 0 && leaving[0].at <= now) due.add(leaving.shift()!.job)
    if (due.size > 0) jobs.value = jobs.value.filter((existing) => !due.has(existing))
    if (leaving.length > 0) leaveTimer = setTimeout(takeLeaving, leaving[0].at - now)
  }

  function setCallsRunning(id: string, busy: boolean) {
    if (busy === callsRunning.value.has(id)) return
    const next = new Set(callsRunning.value)
    if (busy) next.add(id)
    else next.delete(id)
    callsRunning.value = next
  }

  /** Cancels the running jobs of one page, one after another, and finishes each. */
  async function cancelPath(path: string) {
    for (const job of running.value.filter((candidate) => candidate.path === path)) {
      try {
        await job.cancel?.()
      } catch {
        // one failing cancel does not keep the others running
      }
      finish(job.id)
    }
  }

  // The user who signs out ends their jobs while their token still counts (a mail session is
  // disconnected on the service, a room is left); the device's own work goes on.
  joinSignOut('jobs', async () => {
    const ending = jobs.value.filter((job) => !job.deviceWide && job.status === 'running')
    await Promise.allSettled(ending.map(async (job) => job.cancel?.()))
  })

  return { jobs, running, byPath, start, update, finish, cancelPath, setCallsRunning }
})
