// The archive tools of the shell, one command each.
import { invoke } from '@/platform'

export interface ArchiveEntry {
  name: string
  size: number
  isDir: boolean
}

export type ArchiveFormat = 'zip' | 'tar.gz'

export const archiveApi = {
  list: (path: string) => invoke<ArchiveEntry[]>('archive_list', { path }),
  extract: (path: string, dest: string) => invoke<number>('archive_extract', { path, dest }),
  create: (format: ArchiveFormat, output: string, items: string[]) =>
    invoke<null>('archive_create', { format, output, items }),
}
