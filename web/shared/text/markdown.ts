// The one way the front end turns Markdown from the service (release notes, assistant replies,
// notes, app descriptions) into HTML. The page can call every back-end command, so the HTML is
// sanitised with DOMPurify before anyone puts it into the page: no scripts, frames, plug-in
// objects, forms or form controls, style sheets or style attributes, event-handler attributes,
// element names that could shadow the page's globals, or links other than http, https and mailto
// survive. Layout belongs to the page: untrusted HTML cannot lay an invisible link over the
// window, borrow the frame's own classes or draw a password field that looks like ours.
// The one form control kept is the tick box of a checklist item ("- [x] done"): a check box, always
// disabled, with no attribute but its type, its disabled flag and whether it is ticked.
import DOMPurify from 'dompurify'
import { Marked } from 'marked'

export interface MarkdownOptions {
  /** Single line breaks become <br> (chat-like texts). */
  breaks?: boolean
}

const FORBIDDEN_TAGS = [
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'style', 'link', 'meta', 'base',
  'form', 'button', 'select', 'option', 'optgroup', 'textarea', 'datalist', 'output', 'fieldset',
  // An open dialog is laid out over the page, outside the text it came in.
  'dialog',
]
// `id` and `name` make an element a property of window and document (it could stand in for the
// shell's IPC object); `style` places it anywhere, over anything; `open` shows a dialog.
const FORBIDDEN_ATTRIBUTES = ['style', 'id', 'name', 'form', 'formaction', 'open']
const LINK_PROTOCOLS = /^(?:https?|mailto):/i
// The only classes kept: the code-block language the Markdown renderer writes.
const CODE_LANGUAGE_CLASS = /^language-[\w+#.-]+$/

const purifier = DOMPurify()
// An input that is no check box goes, whatever else it is.
purifier.addHook('uponSanitizeElement', (node, data) => {
  if (data.tagName === 'input' && (node as Element).getAttribute('type')?.trim().toLowerCase() !== 'checkbox') node.parentNode?.removeChild(node)
})
// Links leave the application: open them apart from the page, never in its place.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'INPUT') {
    const ticked = node.hasAttribute('checked')
    for (const name of node.getAttributeNames()) node.removeAttribute(name)
    node.setAttribute('type', 'checkbox')
    node.setAttribute('disabled', '')
    if (ticked) node.setAttribute('checked', '')
    return
  }
  if (node.hasAttribute('class')) {
    const kept = node.getAttribute('class')!.split(/\s+/).filter((name) => CODE_LANGUAGE_CLASS.test(name))
    if (kept.length) node.setAttribute('class', kept.join(' '))
    else node.removeAttribute('class')
  }
  for (const attribute of ['href', 'xlink:href']) {
    if (node.hasAttribute(attribute) && !LINK_PROTOCOLS.test(node.getAttribute(attribute)!.trim())) {
      node.removeAttribute(attribute)
    }
  }
  if (node.tagName === 'A' && node.hasAttribute('href')) {
    node.setAttribute('target', '_blank')
    node.setAttribute('rel', 'noopener noreferrer')
  }
})

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

/** Makes untrusted HTML safe to insert into the page. */
export function sanitizeHtml(html: string): string {
  return purifier.sanitize(html, {
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    SANITIZE_NAMED_PROPS: true,
  })
}

/**
 * Safe HTML for a Markdown text: GitHub-flavoured Markdown, sanitised. An empty text gives an
 * empty string; a text the renderer cannot handle is shown as it is (escaped).
 */
export function renderMarkdown(text: string | null | undefined, options: MarkdownOptions = {}): string {
  if (!text) return ''
  try {
    const html = new Marked({ gfm: true, breaks: options.breaks ?? false, async: false }).parse(text) as string
    return sanitizeHtml(html)
  } catch {
    return escapeHtml(text)
  }
}
