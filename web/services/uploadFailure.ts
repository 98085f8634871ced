// Why an upload through the relay failed, in the window's language. The step that failed tells
// what went wrong: reading the file from disk, the relay's staging copy, or the transfer to the
// service. The text the engine, the relay or the HTTP library gave for it ("The object can not be
// found here.", "Empty reply from server") stays as the detail.

export type UploadFailureKind = 'file-gone' | 'file-unreadable' | 'not-staged' | 'not-sent'

const REASONS: Record<UploadFailureKind, string> = {
  'file-gone': 'Dosya diskte bulunamadı: taşınmış ya da silinmiş',
  'file-unreadable': 'Dosya diskten okunamadı',
  'not-staged': 'Dosya yüklemeye hazırlanamadı',
  'not-sent': 'Hizmete ulaşılamadı',
}

function textOf(error: unknown): string {
  if (typeof error === 'string') return error
  const message = (error as { message?: unknown } | null)?.message
  return typeof message === 'string' ? message : ''
}

export class UploadFailure extends Error {
  readonly detail: string

  constructor(
    readonly kind: UploadFailureKind,
    cause: unknown,
  ) {
    super(REASONS[kind])
    this.name = 'UploadFailure'
    this.detail = textOf(cause)
  }
}

/** A failed read of the file to upload: the engine answers NotFoundError once the file left the disk. */
export function fileReadFailure(error: unknown): UploadFailure {
  const gone = (error as { name?: unknown } | null)?.name === 'NotFoundError'
  return new UploadFailure(gone ? 'file-gone' : 'file-unreadable', error)
}
