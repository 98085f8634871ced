// Why an upload through the relay failed, in the window's language. The step that failed tells
// what went wrong: reading the file from disk, the relay's staging copy, or the transfer to the
// service. The text the engine, the relay or the HTTP library gave for it ("The object can not be
// found here.", "Empty reply from server") stays as the detail.
import { reopenPicked } from '@/platform/pickedFiles'

export type UploadFailureKind = 'file-gone' | 'file-changed' | 'file-stale' | 'file-unreadable' | 'not-staged' | 'not-sent'

const REASONS: Record<UploadFailureKind, string> = {
  'file-gone': 'Dosya diskte bulunamadı: taşınmış ya da silinmiş',
  'file-changed': 'Dosya seçildikten sonra diskte değişti',
  // Nothing tells where a file the page did not get from the disk lay: either may be true.
  'file-stale': 'Dosya seçildiği hâliyle okunamadı: diskte değişmiş, taşınmış ya da silinmiş',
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

/**
 * A failed read of `file`, to upload. The engine answers NotFoundError both for a file that left
 * the disk and for one that changed since it was picked: the file's place on disk tells which.
 */
export async function fileReadFailure(error: unknown, file: File): Promise<UploadFailure> {
  if ((error as { name?: unknown } | null)?.name !== 'NotFoundError') return new UploadFailure('file-unreadable', error)
  const kind = await reopenPicked(file).then(
    (now): UploadFailureKind => (now ? 'file-changed' : 'file-stale'),
    (): UploadFailureKind => 'file-gone',
  )
  return new UploadFailure(kind, error)
}
