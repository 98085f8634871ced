// One upload at a time to the public file drop. The store outlives the view, so an upload keeps
// running (and its job keeps showing in the frame) while the user is elsewhere. Progress comes
// from two sources at once, the service's view of the upload (polled every 600 ms) and the bytes
// sent; the shown percent only ever rises and stays at 99 until the service answers. Signing out
// forgets the result with its delete link and ends the upload's job; its answer is then dropped.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { endedWithSession } from '@/shared/signOut'
import { useJobsStore } from '@/shared/stores/jobs'
import { formatBytes } from '@/shared/text/format'
import { fileShareApi } from './fileShareApi'
import { fallbackDeleteLink, fallbackDownloadLink, raisedPercent } from './fileshareRules'

export const UPLOADED_EVENT = 'fileshare:uploaded'
export const POLL_MS = 600
export const START_FAILED = 'Yükleme başlatılamadı'
export const UPLOAD_FAILED = 'Yükleme başarısız'

interface PollRun {
  stopped: boolean
  wake?: () => void
}

function pause(run: PollRun, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms)
    run.wake = () => {
      clearTimeout(timer)
      resolve()
    }
  })
}

export const useFileShareStore = defineStore('fileshare', () => {
  const uploading = ref(false)
  const percent = ref(0)
  const phase = ref('')
  const fileName = ref('')
  const totalSize = ref('')
  const error = ref('')
  const showResult = ref(false)
  const downloadLink = ref('')
  const deleteLink = ref('')
  // The upload under way: its poll and its job.
  let current: { run: PollRun; jobId: string } | null = null

  function raiseTo(value: number | null, jobId: string): void {
    if (value === null) return
    percent.value = value
    phase.value = `Yükleniyor… %${value}`
    useJobsStore().update(jobId, { progress: value / 100 })
  }

  async function poll(uploadId: string, jobId: string, run: PollRun): Promise<void> {
    while (!run.stopped) {
      const answer = await fileShareApi.progress(uploadId)
      if (run.stopped) return
      const next = answer.ok ? raisedPercent(percent.value, answer.data?.percent) : null
      if (next !== null) raiseTo(next, jobId)
      else if (percent.value === 0) phase.value = 'Yükleniyor…'
      await pause(run, POLL_MS)
    }
  }

  async function uploadFile(file: File): Promise<void> {
    if (uploading.value) return
    error.value = ''
    showResult.value = false
    downloadLink.value = ''
    deleteLink.value = ''
    uploading.value = true
    percent.value = 0
    phase.value = 'Hazırlanıyor…'
    fileName.value = file.name
    totalSize.value = formatBytes(file.size)

    const jobs = useJobsStore()
    const jobId = `fileshare:${Date.now()}`
    jobs.start({ id: jobId, label: `Dosya Paylaşım: ${file.name}`, path: '/sharing/files', icon: 'pi pi-upload', progress: 0 })
    const run: PollRun = { stopped: false }
    current = { run, jobId }

    const started = await fileShareApi.start(file.name, file.size)
    if (endedWithSession(started)) return
    if (!started.ok || !started.data?.uploadId) {
      error.value = (!started.ok && started.error) || START_FAILED
      current = null
      uploading.value = false
      jobs.finish(jobId, 'error')
      return
    }
    const { uploadId } = started.data

    const poller = poll(uploadId, jobId, run)
    let answer
    try {
      answer = await fileShareApi.upload(uploadId, file, (sent, total) => {
        if (total > 0 && !run.stopped) raiseTo(raisedPercent(percent.value, (sent / total) * 100), jobId)
      })
    } finally {
      stopPolling(run)
      if (current?.run === run) current = null
    }
    // A poll still in flight finds the run stopped and drops its answer.
    void poller.catch(() => undefined)
    if (endedWithSession(answer)) return

    if (answer.ok && answer.data) {
      const { id, downloadUrl, deleteUrl, deleteToken } = answer.data
      percent.value = 100
      phase.value = 'Tamamlandı!'
      downloadLink.value = downloadUrl || fallbackDownloadLink(String(id))
      deleteLink.value = deleteUrl || fallbackDeleteLink(String(id), deleteToken)
      window.dispatchEvent(new Event(UPLOADED_EVENT))
      showResult.value = true
      uploading.value = false
      jobs.finish(jobId, 'done')
      return
    }
    error.value = (!answer.ok && answer.error) || UPLOAD_FAILED
    uploading.value = false
    jobs.finish(jobId, 'error')
  }

  function stopPolling(run: PollRun): void {
    run.stopped = true
    run.wake?.()
  }

  function reset(): void {
    showResult.value = false
    uploading.value = false
    percent.value = 0
    fileName.value = ''
    downloadLink.value = ''
    deleteLink.value = ''
    error.value = ''
    phase.value = ''
    totalSize.value = ''
  }

  return { uploading, percent, phase, fileName, totalSize, error, showResult, downloadLink, deleteLink, uploadFile, reset }
})
