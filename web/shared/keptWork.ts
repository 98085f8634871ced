// Work typed and not yet sent when the service ends the session (another computer signed this one
// out, a token expired). The sign-out loads the page anew, so each open composer is asked first for
// what it holds (`joinKeptWork`); that is kept on this device for that account alone, beside the
// account's stored values but outside them (the sign-out forgets those), and offered back once the
// same account signs in again. Another account never sees it: it is looked up by the account's id.
// Nothing secret is kept: an encryption password typed beside a note is not, and what it was to
// encrypt is kept encrypted with it.

export interface KeptItem {
  /** Which feature restores it (`restoreKeptWorkWith`). */
  kind: string
  /** What it was typed in, as the user knows it ("Alışveriş", a friend's name). */
  label: string
  /** The start of the text, to recognise it by. */
  preview: string
  data: unknown
}

/** Answers the open composers' unsent work. */
export type KeptWorkSource = () => KeptItem[] | Promise<KeptItem[]>
/** Puts an item back where it was typed; answers the page to open for it, if any. */
export type KeptWorkRestorer = (item: KeptItem) => string | void

const sources = new Set<KeptWorkSource>()
const restorers = new Map<string, KeptWorkRestorer>()
const KEY_PREFIX = 'keptWork:'
const PREVIEW_CHARS = 120

export function keptPreview(text: string): string {
  return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text
}

/** A kept text put back into a box: after what was typed there since, on a line of its own. */
export function afterTyped(typed: string, kept: string): string {
  return typed.trim() ? `${typed}\n${kept}` : kept
}

/** Joins the composers asked before a forced sign-out; answers a function that leaves. */
export function joinKeptWork(source: KeptWorkSource): () => void {
  sources.add(source)
  return () => sources.delete(source)
}

export function restoreKeptWorkWith(kind: string, restorer: KeptWorkRestorer): () => void {
  restorers.set(kind, restorer)
  return () => {
    if (restorers.get(kind) === restorer) restorers.delete(kind)
  }
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

const keyOf = (accountId: unknown) => `${KEY_PREFIX}${String(accountId)}`

function isItem(value: unknown): value is KeptItem {
  const item = value as KeptItem | null
  return Boolean(item) && typeof item!.kind === 'string' && typeof item!.label === 'string' && typeof item!.preview === 'string'
}

// The same work in the same place is one item, however often it was handed over (two composers
// showing one draft, a list kept before this build that holds it twice).
function withoutRepeats(items: KeptItem[]): KeptItem[] {
  const seen = new Set<string>()
  return items.filter((item) => {
    const key = JSON.stringify([item.kind, item.data ?? null])
    if (seen.has(key)) return false
    seen.add(key)
    return true
  })
}

/** What is kept for the account `accountId`, oldest first, each item once. */
export function keptWorkOf(accountId: unknown): KeptItem[] {
  if (accountId == null) return []
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(keyOf(accountId)) ?? '[]')
    return Array.isArray(parsed) ? withoutRepeats(parsed.filter(isItem)) : []
  } catch {
    return []
  }
}

export function forgetKeptWork(accountId: unknown): void {
  try {
    storage()?.removeItem(keyOf(accountId))
  } catch {
    // nothing kept
  }
}

/**
 * Keeps what the open composers hold for the account `accountId`, after what an earlier forced
 * sign-out kept; an item equal to one kept already is not kept again. A composer that fails is
 * passed over: the others are still kept.
 */
export async function keepTypedWork(accountId: unknown): Promise<void> {
  if (accountId == null) return
  const found = await Promise.all([...sources].map(async (source) => {
    try {
      return await source()
    } catch {
      return []
    }
  }))
  const items = found.flat()
  if (!items.length) return
  try {
    storage()?.setItem(keyOf(accountId), JSON.stringify(withoutRepeats([...keptWorkOf(accountId), ...items])))
  } catch {
    // a full or blocked storage keeps nothing
  }
}

/** Puts every kept item of the account back, each once, and forgets them; answers the first page to open. */
export function restoreKeptWork(accountId: unknown): string | undefined {
  let page: string | undefined
  for (const item of keptWorkOf(accountId)) {
    // Every item is put back, also after the first that names a page.
    const opens = restorers.get(item.kind)?.(item)
    page ??= opens ?? undefined
  }
  forgetKeptWork(accountId)
  return page
}
