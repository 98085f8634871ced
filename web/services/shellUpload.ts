// Uploads a form with one file through the desktop program's upload relay: the file travels to
// the back end as raw IPC bodies of 4 MiB, each with its offset in the file, which stages it on
// disk and sends it to the service as a multipart request, reporting progress as it reads the
// staged file. Two pieces are on their way at a time, so the back end writes one while WebKit
// hands over the next; no more of the file than that is in the page's memory.
import { invoke, listen, type UnlistenFn } from '@/platform'
import { fileReadFailure, UploadFailure, type UploadFailureKind } from './uploadFailure'

/** Size of the pieces handed to `upload_chunk`; the last one holds the rest. */
export const UPLOAD_PIECE_BYTES = 4 * 1024 * 1024
/** Pieces sent and not yet answered, at most. */
export const UPLOAD_PIECES_IN_FLIGHT = 2
export const UPLOAD_PROGRESS_EVENT = 'upload://progress'
export const NO_FILE_ERROR = 'Dosya yok'
/** The relay's own text for a cancelled upload, also used when the page stops one itself. */
export const UPLOAD_CANCELLED = 'Yükleme iptal edildi'

/** The service's answer as the relay hands it back, whatever its status. */
export interface UploadResponse {
  status: number
  body: string
}

export interface ShellUploadOptions {
  /** Upload id; a fresh UUID when absent. */
  id?: string
  /** The full target URL. */
  url: string
  /** "POST" (default) or "PUT". */
  method?: string
  headers?: Record<string, string>
  /** Bytes sent to the service so far and the file's size. */
  onProgress?: (sent: number, total: number) => void
  /** Aborting it cancels the upload wherever it is, also while the service holds the request. */
  signal?: AbortSignal
}

interface UploadProgress {
  id: string
  sent: number
  total: number
}

interface FormParts {
  /** Form-field name of the file part. */
  field: string
  file: File
  /** The text entries, in form order. */
  fields: [string, string][]
}

// The file entry (the last one when there are several) and the text entries of the form.
function splitForm(form: FormData): FormParts {
  let file: File | null = null
  let field = 'file'
  const fields: [string, string][] = []
  for (const [name, value] of form) {
    if (typeof value === 'string') {
      fields.push([name, value])
    } else {
      file = value
      field = name
    }
  }
  if (!file) throw new Error(NO_FILE_ERROR)
  return { field, file, fields }
}

// Rethrows a failed step as what it means for the upload.
const failedAs =
  (kind: UploadFailureKind) =>
  (error: unknown): never => {
    throw new UploadFailure(kind, error)
  }

// Hands the file to the relay in pieces, each with its offset, keeping up to
// UPLOAD_PIECES_IN_FLIGHT on their way. The pieces are ArrayBuffers: WebKitGTK cannot give a Blob
// body to the shell. Resolves once every piece is answered; on the first failure sends no more,
// waits for the pieces already sent, and rejects with that failure.
async function sendPieces(file: File, id: string, stopIfAborted: () => void): Promise<void> {
  const inFlight = new Set<Promise<unknown>>()
  let failure: { error: unknown } | undefined
  const send = (offset: number, piece: ArrayBuffer) => {
    const sent = invoke('upload_chunk', new Uint8Array(piece), {
      headers: { 'x-upload-id': id, 'x-upload-offset': String(offset) },
    })
      .catch((error: unknown) => {
        failure ??= { error: new UploadFailure('not-staged', error) }
      })
      .finally(() => inFlight.delete(sent))
    inFlight.add(sent)
  }
  try {
    for (let offset = 0; offset < file.size && !failure; offset += UPLOAD_PIECE_BYTES) {
      stopIfAborted()
      const piece = await file
        .slice(offset, Math.min(offset + UPLOAD_PIECE_BYTES, file.size))
        .arrayBuffer()
        .catch(async (error: unknown) => {
          throw await fileReadFailure(error, file)
        })
      if (failure) break
      stopIfAborted()
      send(offset, piece)
      while (inFlight.size >= UPLOAD_PIECES_IN_FLIGHT) await Promise.race(inFlight)
    }
  } finally {
    await Promise.all(inFlight)
  }
  if (failure) throw failure.error
}

/**
 * Sends `form` to `options.url` through the relay and answers the service's response. Rejects
 * when the file cannot be read or a relay command fails (an `UploadFailure` carrying the engine's
 * or the command's text), after cancelling the upload so that the back end drops its staged copy.
 */
export async function uploadViaShell(form: FormData, options: ShellUploadOptions): Promise<UploadResponse> {
  const { field, file, fields } = splitForm(form)
  const id = options.id ?? crypto.randomUUID()
  const size = file.size
  const { onProgress, signal } = options
  const cancel = () =>
    invoke('upload_cancel', { id }).catch(() => {
      // an upload that cannot be cancelled has ended already
    })
  const stopIfAborted = () => {
    if (signal?.aborted) throw UPLOAD_CANCELLED
  }
  let unlisten: UnlistenFn | undefined
  signal?.addEventListener('abort', cancel)
  try {
    stopIfAborted()
    await invoke('upload_open', { id }).catch(failedAs('not-staged'))
    if (onProgress) {
      unlisten = await listen<UploadProgress>(UPLOAD_PROGRESS_EVENT, ({ payload }) => {
        if (payload?.id === id) onProgress(payload.sent, payload.total || size)
      })
    }
    await sendPieces(file, id, stopIfAborted)
    stopIfAborted()
    const response = await invoke<UploadResponse>('upload_send', {
      args: {
        id,
        url: options.url,
        method: options.method ?? 'POST',
        field,
        fileName: file.name,
        mime: file.type || null,
        fields,
        headers: Object.entries(options.headers ?? {}),
      },
    }).catch(failedAs('not-sent'))
    onProgress?.(size, size)
    return response
  } catch (error) {
    await cancel()
    throw signal?.aborted ? UPLOAD_CANCELLED : error
  } finally {
    signal?.removeEventListener('abort', cancel)
    unlisten?.()
  }
}
