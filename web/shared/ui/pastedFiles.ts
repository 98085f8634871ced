// The files a paste into a message box brings. In the desktop shell a clipboard that holds only
// an image (what a screenshot tool leaves there) reaches the page as a paste event with no types,
// items or files at all, so the shell is asked for the image itself.
import { invoke, isShell } from '@/platform'

/** The name a pasted image is sent under. */
export const PASTED_IMAGE_NAME = 'görüntü.png'

/**
 * The files of a paste, which the paste then is for (the field gets nothing): the event's own,
 * else the image on the system clipboard as a PNG. Text is left to the field: none then.
 * Rejects with the shell's text when the clipboard's image cannot be taken (too large, say).
 */
export async function pastedFiles(event: ClipboardEvent): Promise<File[]> {
  const data = event.clipboardData
  const files = [...(data?.files ?? [])]
  if (files.length) {
    event.preventDefault()
    return files
  }
  // WebKitGTK lists no types for text of some formats either, yet hands the text out when asked.
  if (!isShell() || (data && (data.types.length > 0 || data.getData('text/plain')))) return []
  event.preventDefault()
  const png = await invoke<ArrayBuffer>('clip_read_image')
  return png.byteLength ? [new File([png], PASTED_IMAGE_NAME, { type: 'image/png' })] : []
}
