// Links of an assistant reply. The model writes them, so only web addresses open; anything else
// (javascript:, file:, a custom scheme) is shown as text.
import type { AgentLink } from './assistantApi'

export function openableUrl(url: unknown): string | null {
  if (typeof url !== 'string') return null
  try {
    const parsed = new URL(url.trim())
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null
  } catch {
    return null
  }
}

export interface ShownLink {
  label: string
  url: string
  /** The address to open, or null when the link is shown only as text. */
  href: string | null
  remove: boolean
}

export function shownLinks(links: readonly AgentLink[] | undefined): ShownLink[] {
  return (links ?? [])
    .filter((link) => link && typeof link.url === 'string')
    .map((link) => ({
      label: typeof link.label === 'string' && link.label ? link.label : link.url,
      url: link.url,
      href: openableUrl(link.url),
      remove: link.type === 'delete',
    }))
}

/** The value of a preview row: texts as they are, everything else as JSON. */
export function previewValue(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

/** A conversation's time in the list: the hour today, else day and month. */
export function conversationTime(value: string | undefined, now = new Date()): string {
  const at = value ? new Date(value) : null
  if (!at || Number.isNaN(at.getTime())) return ''
  const today = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate()
  return today
    ? at.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' })
    : at.toLocaleDateString('tr-TR', { day: 'numeric', month: 'short' })
}
