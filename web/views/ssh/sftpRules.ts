// Remote paths, names and sizes as the SFTP panel shows and forms them.
import type { FileEntry } from './sftpApi'

export function join(folder: string, name: string): string {
  return folder === '/' ? `/${name}` : `${folder}/${name}`
}

export function parentPath(path: string): string {
  if (path === '/' || path === '') return '/'
  const trimmed = path.endsWith('/') ? path.slice(0, -1) : path
  const cut = trimmed.lastIndexOf('/')
  return cut <= 0 ? '/' : trimmed.slice(0, cut)
}

export function baseName(localPath: string): string {
  const cut = Math.max(localPath.lastIndexOf('/'), localPath.lastIndexOf('\\'))
  const base = localPath.slice(cut + 1)
  return base || localPath
}

const collator = new Intl.Collator('tr', { sensitivity: 'base' })

/** Folders first, then files, each by name in Turkish order; equal names keep their order. */
export function sortEntries(entries: readonly FileEntry[]): FileEntry[] {
  return [...entries].sort((x, y) => Number(y.is_dir) - Number(x.is_dir) || collator.compare(x.name, y.name))
}

export interface Crumb {
  label: string
  path: string
}

export function crumbs(path: string): Crumb[] {
  const list: Crumb[] = [{ label: '/', path: '/' }]
  let at = ''
  for (const part of path.split('/').filter(Boolean)) {
    at += `/${part}`
    list.push({ label: part, path: at })
  }
  return list
}

/**
 * A remote name becomes a local file name only when it names one file in the download folder:
 * a hostile server's "../x" or "a/b" would write outside it. A "\\" is an ordinary character in
 * Linux file names. Answers the refusal, or null.
 */
export function unsafeLocalName(name: string): string | null {
  if (!name || name === '.' || name === '..' || /[/\0]/.test(name)) return `Geçersiz dosya adı: ${JSON.stringify(name)}`
  return null
}
