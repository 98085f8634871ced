// Puts a text on the system clipboard by the best way the page has: the shell's clipboard,
// the browser's asynchronous clipboard (secure contexts only), or the old copy command.
import { invoke, isShell } from '@/platform'

function copyWithHiddenTextArea(text: string): boolean {
  try {
    const area = document.createElement('textarea')
    area.value = text
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.top = '0'
    area.style.left = '0'
    area.style.opacity = '0'
    area.style.pointerEvents = 'none'
    document.body.appendChild(area)
    area.select()
    try {
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch {
    return false
  }
}

export interface CopyOptions {
  /**
   * A secret (a two-factor key, recovery codes): the shell's clipboard sharing must never send
   * it to the user's other devices.
   */
  sensitive?: boolean
}

/** True when the text reached the clipboard; never throws. */
export async function copyText(text: string, options: CopyOptions = {}): Promise<boolean> {
  if (isShell()) {
    try {
      await invoke('clip_write_text', options.sensitive ? { text, sensitive: true } : { text })
      return true
    } catch {
      // try the page's own ways
    }
  }
  if (window.isSecureContext && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text)
      return true
    } catch {
      // fall back to the copy command
    }
  }
  return copyWithHiddenTextArea(text)
}
