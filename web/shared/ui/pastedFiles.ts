// The files a paste into a message box brings. In the desktop shell WebKitGTK tells the page
// neither an image on the clipboard nor, for some formats, text: a paste that brings no text
// asks the shell, which knows what the clipboard offers, and gets an image only where no text is
// offered beside it. Text is left to the field, which WebKit fills by itself, and so is a middle
// click, which pastes the text selected last and never a file.
import { invoke, isShell } from '@/platform'
import { isMiddleClickPaste } from './middleClickPaste'

/** The name a pasted image is sent under, before its extension. */
const PASTED_IMAGE_NAME = 'görüntü'

interface ImageType {
  mime: string
  extension: string
  matches: (bytes: Uint8Array) => boolean
}

const startsWith = (bytes: Uint8Array, ...prefix: number[]) => prefix.every((byte, i) => bytes[i] === byte)
const ascii = (bytes: Uint8Array, at: number, text: string) => startsWith(bytes.subarray(at), ...[...text].map((c) => c.charCodeAt(0)))

const IMAGE_TYPES: ImageType[] = [
  { mime: 'image/png', extension: 'png', matches: (b) => startsWith(b, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a) },
  { mime: 'image/jpeg', extension: 'jpg', matches: (b) => startsWith(b, 0xff, 0xd8, 0xff) },
  { mime: 'image/gif', extension: 'gif', matches: (b) => ascii(b, 0, 'GIF87a') || ascii(b, 0, 'GIF89a') },
  { mime: 'image/webp', extension: 'webp', matches: (b) => ascii(b, 0, 'RIFF') && ascii(b, 8, 'WEBP') },
  { mime: 'image/bmp', extension: 'bmp', matches: (b) => ascii(b, 0, 'BM') },
]

/** The file an image's bytes make, named after its format; none for bytes of no known image. */
export function pastedImageFile(bytes: ArrayBuffer): File | null {
  const type = IMAGE_TYPES.find((t) => t.matches(new Uint8Array(bytes)))
  return type ? new File([bytes], `${PASTED_IMAGE_NAME}.${type.extension}`, { type: type.mime }) : null
}

/**
 * The files of a paste, which the paste then is for (the field gets nothing): the event's own,
 * else the clipboard's image. None for text and for a middle click's paste.
 * Rejects with the shell's text when the clipboard's image cannot be taken (too large, say).
 */
export async function pastedFiles(event: ClipboardEvent): Promise<File[]> {
  if (isMiddleClickPaste()) return []
  const data = event.clipboardData
  const files = [...(data?.files ?? [])]
  if (files.length) {
    event.preventDefault()
    return files
  }
  if (!isShell() || data?.getData('text/plain')) return []
  const image = pastedImageFile(await invoke<ArrayBuffer>('clip_read_image'))
  return image ? [image] : []
}
