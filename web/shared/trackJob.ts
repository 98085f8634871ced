// Ties a job of the side rail to a condition of a view: while the condition holds, the job runs.
// Such a job is something held open (a form, an edit), so its ring stands still (see jobs.ts).
import { onScopeDispose, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { useJobsStore } from './stores/jobs'

export interface TrackJobOptions {
  label: string | (() => string)
  path: string
  icon: string
  /** Ends the work; becomes the job's cancel. */
  close?: () => unknown
}

/** Call from a component's setup: the job follows `condition` until the component goes. */
export function trackJob(id: string, condition: MaybeRefOrGetter<boolean>, options: TrackJobOptions) {
  const jobs = useJobsStore()
  let running = false
  const end = () => {
    if (running) jobs.finish(id)
    running = false
  }
  const stop = watch(
    () => toValue(condition),
    (active) => {
      if (!active) return end()
      const label = typeof options.label === 'function' ? options.label() : options.label
      jobs.start({ id, label, path: options.path, icon: options.icon, cancel: options.close, session: true })
      running = true
    },
    { immediate: true },
  )
  onScopeDispose(() => {
    stop()
    end()
  })
}

/**
 * Call from a component's setup: session job `id` has a call running while `busy` holds (its ring
 * turns then), until the component goes.
 */
export function trackCalls(id: string, busy: MaybeRefOrGetter<boolean>) {
  const jobs = useJobsStore()
  const stop = watch(() => toValue(busy), (running) => jobs.setCallsRunning(id, running), { immediate: true })
  onScopeDispose(() => {
    stop()
    jobs.setCallsRunning(id, false)
  })
}
