// The one way the front end turns Markdown from the service (release notes, assistant replies,
// notes, app descriptions) into HTML. The page can call every back-end command, so the HTML is
// sanitised with DOMPurify before anyone puts it into the page: no scripts, frames, plug-in
// objects, forms, style sheets, event-handler attributes or javascript: addresses survive.
import DOMPurify from 'dompurify'
import { Marked } from 'marked'

export interface MarkdownOptions {
  /** Single line breaks become <br> (chat-like texts). */
  breaks?: boolean
}

const FORBIDDEN_TAGS = ['script', 'iframe', 'object', 'embed', 'style', 'form', 'link', 'meta', 'base']

const purifier = DOMPurify()
// Links leave the application: open them apart from the page, never in its place.
purifier.addHook('afterSanitizeAttributes', (node) => {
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
  return purifier.sanitize(html, { FORBID_TAGS: FORBIDDEN_TAGS, ALLOW_DATA_ATTR: false })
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
