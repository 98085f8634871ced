// Uploads and downloads of the SFTP panel.
import { mkdir } from '@/platform/fs'
import { downloadDir, join as localJoin } from '@/platform/path'
import { sftpApi } from './sftpApi'
import { sessionTicket } from '@/shared/signOut'
import { sftpDownloadList } from './sftpDownloadList'
import { baseName, join, unsafeLocalName } from './sftpRules'

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

/** The closing text of an upload whose every file went. */
export const UPLOADED_TEXT = 'Yüklendi'

/**
 * Sends the files one after another into the folder current when each starts; a failure is
 * flashed and the next file still goes. Answers the closing text: "Yüklendi" when every file
 * went, otherwise how many failed and the last error.
 */
export async function uploadFiles(
  sessionId: string,
  paths: readonly string[],
  folder: () => string,
  flash: (text: string) => void,
): Promise<string> {
  let failed = 0
  let lastError = ''
  for (const path of paths) {
    try {
      await sftpApi.upload(sessionId, path, join(folder(), baseName(path)))
    } catch (error) {
      failed += 1
      lastError = errorText(error)
      flash(lastError)
    }
  }
  return failed === 0 ? UPLOADED_TEXT : `${failed}/${paths.length} dosya yüklenemedi: ${lastError}`
}

/** The local folder of SFTP downloads, created with its parents (a failure shows when writing). */
export async function downloadFolder(): Promise<string> {
  const folder = await localJoin(await downloadDir(), 'orvanedesk')
  try {
    await mkdir(folder, { recursive: true })
  } catch {
    // the download's own write reports it
  }
  return folder
}

/** Downloads one remote file of `folder`; its progress and result show in the download list. */
export async function downloadFile(sessionId: string, folder: string, name: string): Promise<void> {
  const refusal = unsafeLocalName(name)
  if (refusal) {
    const id = sftpDownloadList.add(name, '')
    sftpDownloadList.update(id, { status: 'error', error: refusal })
    return
  }
  // The list is the signed-in user's: a download that ends after they left is not listed again.
  const session = sessionTicket()
  let id = 0
  try {
    const localPath = await localJoin(await downloadFolder(), name)
    if (!session.current) return
    id = sftpDownloadList.add(name, localPath)
    const placed = await sftpApi.download(sessionId, join(folder, name), localPath)
    sftpDownloadList.update(id, { status: 'done', localPath: placed, name: baseName(placed) })
  } catch (error) {
    if (!session.current) return
    if (!id) id = sftpDownloadList.add(name, '')
    sftpDownloadList.update(id, { status: 'error', error: errorText(error) })
  }
}
