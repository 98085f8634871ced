// The SFTP downloads of this page, newest first, shared by every panel; kept in memory only, and
// only for the signed-in user: the list (server paths among it) goes with the page at sign-out.
import { reactive } from 'vue'
import { openPath } from '@/platform/opener'
import { dirname } from '@/platform/path'

export type SftpDownloadStatus = 'downloading' | 'done' | 'error'

export interface SftpDownloadItem {
  id: number
  name: string
  localPath: string
  status: SftpDownloadStatus
  error?: string
}

let counter = 0

export const sftpDownloadList = {
  items: reactive<SftpDownloadItem[]>([]),

  add(name: string, localPath: string): number {
    const id = ++counter
    this.items.unshift({ id, name, localPath, status: 'downloading' })
    return id
  },

  update(id: number, fields: Partial<Omit<SftpDownloadItem, 'id'>>) {
    const item = this.items.find((candidate) => candidate.id === id)
    if (item) Object.assign(item, fields)
  },

  remove(id: number) {
    const index = this.items.findIndex((candidate) => candidate.id === id)
    if (index >= 0) this.items.splice(index, 1)
  },

  clearFinished() {
    const keep = this.items.filter((item) => item.status === 'downloading')
    this.items.splice(0, this.items.length, ...keep)
  },

  async openFile(localPath: string) {
    try {
      await openPath(localPath)
    } catch {
      // the system's opener reports its own failures
    }
  },

  async openFolder(localPath: string) {
    try {
      await openPath(await dirname(localPath))
    } catch {
      // as above
    }
  },
}
