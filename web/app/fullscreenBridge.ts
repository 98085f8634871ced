// Turns a page element's fullscreen request (a video's fullscreen button) into window
// fullscreen: the element is laid over the whole viewport and the shell's window goes
// fullscreen, instead of the web view's own fullscreen mode.
import { isShell } from '@/platform'
import { shellModule } from '@/platform/shellBridge'

const BRIDGED_ELEMENT_CLASS = 'app-fs-el'
const BRIDGED_DOCUMENT_CLASS = 'app-fs'

interface PrefixedDocument extends Document {
  webkitFullscreenElement?: Element | null
  webkitExitFullscreen?: () => void
}

function setWindowFullscreen(value: boolean) {
  if (!isShell()) return
  shellModule('window')
    .then((window) => window.setFullscreen(value))
    .catch(() => {
      // the element still covers the page; only the window keeps its size
    })
}

function leaveDocumentFullscreen(doc: PrefixedDocument) {
  try {
    const exit = doc.exitFullscreen?.bind(doc) ?? doc.webkitExitFullscreen?.bind(doc)
    const result = exit?.()
    if (result instanceof Promise) result.catch(() => {})
  } catch {
    // nothing to leave
  }
}

let installed = false

export function installFullscreenBridge(doc: Document = document) {
  if (installed) return
  installed = true
  const page = doc as PrefixedDocument
  let bridged: Element | null = null

  const end = () => {
    if (!bridged) return
    bridged.classList.remove(BRIDGED_ELEMENT_CLASS)
    bridged = null
    doc.documentElement.classList.remove(BRIDGED_DOCUMENT_CLASS)
    setWindowFullscreen(false)
  }

  const onFullscreenChange = () => {
    const element = page.fullscreenElement ?? page.webkitFullscreenElement ?? null
    if (!element) return
    leaveDocumentFullscreen(page)
    if (element === bridged) return end()
    bridged?.classList.remove(BRIDGED_ELEMENT_CLASS)
    bridged = element
    element.classList.add(BRIDGED_ELEMENT_CLASS)
    doc.documentElement.classList.add(BRIDGED_DOCUMENT_CLASS)
    setWindowFullscreen(true)
  }

  doc.addEventListener('fullscreenchange', onFullscreenChange)
  doc.addEventListener('webkitfullscreenchange', onFullscreenChange)
  doc.defaultView?.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !bridged) return
      event.preventDefault()
      end()
    },
    true,
  )
  new MutationObserver(() => {
    if (bridged && !bridged.isConnected) end()
  }).observe(doc.body, { childList: true, subtree: true })
}
