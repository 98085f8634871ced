// What the archive page makes of paths, sizes and answers.
import type { ArchiveFormat } from './archiveApi'

/** The text after the last "/" or "\", or the whole path when that is empty. */
export function fileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
  return name || path
}

/** The path without its last "/" or "\" and what follows. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut === -1 ? path : path.slice(0, cut)
}

/** The message after an extraction into `dest`: the count when the command gave one. */
export function extractedText(count: number, dest: string): string {
  return `${count > 0 ? `${count} öğe çıkarıldı` : 'Çıkarıldı'}: ${dest}`
}

/** The message after an archive was written to `output`. */
export function createdText(output: string): string {
  return `Arşiv oluşturuldu: ${output}`
}

/** The save dialog proposed for a new archive of `format`. */
export function saveDialogFor(format: ArchiveFormat) {
  const extension = format === 'zip' ? 'zip' : 'tar.gz'
  return {
    title: 'Arşivi kaydet',
    defaultPath: `arsiv.${extension}`,
    filters: [{ name: extension.toUpperCase(), extensions: [format === 'zip' ? 'zip' : 'gz'] }],
  }
}

/** `items` with the new paths that are not in it yet appended, in order. */
export function addItems(items: readonly string[], picked: readonly string[]): string[] {
  const out = [...items]
  for (const path of picked) if (!out.includes(path)) out.push(path)
  return out
}
