// The rules of the notes view that need no page: tags, the list shown, checklist lines,
// reminder bodies, the body of a save and the exported files.
import { encryptContent, isEncrypted } from './noteCrypto'

export interface Note {
  id: number
  title: string
  content: string
  color: string
  isPinned: boolean
  folderId: number | null
  createdAt: string
  updatedAt: string
  reminderCount?: number
}

export interface NoteFolder {
  id: number
  name: string
  color: string
  noteCount: number
}

export interface NoteImage {
  id: number
  fileName: string
}

export interface NoteReminder {
  id: number
  reminderType: string
  channel: 'telegram' | 'email' | string
  reminderMessage: string
  remindAt: string | null
}

export interface NoteDetails {
  note: Note
  images: NoteImage[]
  reminders: NoteReminder[]
}

export const PALETTE = [
  '#1a1a2e', '#2d3436', '#6c5ce7', '#00b894', '#fdcb6e', '#e17055', '#d63031', '#0984e3', '#00cec9', '#e84393',
] as const
export const NEW_NOTE_COLOR = '#1a1a2e'
export const NEW_FOLDER_COLOR = '#6c5ce7'

export type SortKey = 'date' | 'title' | 'color'
export const SORT_OPTIONS: ReadonlyArray<{ value: SortKey; label: string }> = [
  { value: 'date', label: 'Tarihe göre' },
  { value: 'title', label: 'Başlığa göre' },
  { value: 'color', label: 'Renge göre' },
]

export const REMINDER_TYPES = [
  { value: 'once', label: 'Tek Seferlik', icon: '⏰', description: 'Belirlenen zamanda bir kez' },
  { value: 'recurring', label: 'Tekrarlayan', icon: '🔁', description: 'Belirli aralıklarla tekrar' },
  { value: 'hourly', label: 'Saatlik', icon: '🕐', description: 'Her saat başı' },
  { value: 'until_ack', label: 'Onaya Kadar', icon: '✅', description: 'Onaylanana kadar tekrar' },
  { value: 'continuous', label: 'Sürekli', icon: '♾️', description: 'Durdurulana kadar' },
  { value: 'on_visit', label: 'Girişte', icon: '🏠', description: 'Uygulamaya girdiğinde' },
  { value: 'on_leave', label: 'Çıkışta', icon: '👋', description: 'Uygulamadan çıktığında' },
] as const

export const SORT_BY_KEY = 'notesSortBy'
export const SORT_ASC_KEY = 'notesSortAsc'

export function readSort(storage: Pick<Storage, 'getItem'>): { by: SortKey; asc: boolean } {
  const stored = storage.getItem(SORT_BY_KEY)
  const by: SortKey = stored === 'title' || stored === 'color' ? stored : 'date'
  return { by, asc: storage.getItem(SORT_ASC_KEY) === '1' }
}

const HASHTAG = /#([\wğüşıöçĞÜŞİÖÇ]+)/g

/** The note's tags, lower-cased, each once, in order of appearance; none when encrypted. */
export function hashtags(content: string | null | undefined): string[] {
  if (!content || isEncrypted(content)) return []
  const seen: string[] = []
  for (const match of content.matchAll(HASHTAG)) {
    const tag = match[1].toLowerCase()
    if (!seen.includes(tag)) seen.push(tag)
  }
  return seen
}

/** The tag bar: the union over the notes, in code-point order where a run of digits counts as its number. */
export function allTags(notes: readonly Note[]): string[] {
  const tags = new Set<string>()
  for (const note of notes) for (const tag of hashtags(note.content)) tags.add(tag)
  return [...tags].sort(byTextAndNumber)
}

const RUNS = /\d+|\D+/g

/** Orders "etiket2" before "etiket10": runs of digits compare as numbers, the rest by code point. */
function byTextAndNumber(a: string, b: string): number {
  const left = a.match(RUNS) ?? []
  const right = b.match(RUNS) ?? []
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const [x, y] = [left[i], right[i]]
    if (x === y) continue
    if (!/^\d/.test(x) || !/^\d/.test(y)) return x < y ? -1 : 1
    // "2" and "02" are one number: what follows decides, and only at last how it was written.
    if (BigInt(x) !== BigInt(y)) return BigInt(x) < BigInt(y) ? -1 : 1
  }
  return left.length - right.length || (a < b ? -1 : a > b ? 1 : 0)
}

export interface ListInput {
  all: readonly Note[]
  archived: readonly Note[]
  folderNotes: readonly Note[]
  archiveMode: boolean
  folderId: number | null
  tag: string | null
  search: string
  sortBy: SortKey
  asc: boolean
}

const titleCollator = new Intl.Collator('tr-TR', { sensitivity: 'base' })

export function visibleNotes(input: ListInput): { pinned: Note[]; others: Note[] } {
  let list = input.archiveMode ? input.archived : input.folderId !== null ? input.folderNotes : input.all
  if (input.tag) list = list.filter((note) => hashtags(note.content).includes(input.tag!))
  const query = input.search.trim().toLowerCase()
  if (query) {
    list = list.filter(
      (note) =>
        (note.title ?? '').toLowerCase().includes(query) ||
        (!isEncrypted(note.content) && (note.content ?? '').toLowerCase().includes(query)),
    )
  }
  const compare = (a: Note, b: Note): number => {
    if (input.sortBy === 'title') return titleCollator.compare(a.title ?? '', b.title ?? '')
    if (input.sortBy === 'color') return (a.color ?? '') < (b.color ?? '') ? -1 : (a.color ?? '') > (b.color ?? '') ? 1 : 0
    return Date.parse(a.updatedAt) - Date.parse(b.updatedAt)
  }
  const sorted = [...list].sort((a, b) => (input.asc ? compare(a, b) : compare(b, a)))
  return { pinned: sorted.filter((note) => note.isPinned), others: sorted.filter((note) => !note.isPinned) }
}

export type ContentLine =
  | { kind: 'check'; checked: boolean; text: string; index: number }
  | { kind: 'text'; text: string; index: number }

const CHECKED_LINE = /^\s*-\s*\[[xX]\]\s*(.*)$/
const UNCHECKED_LINE = /^\s*-\s*\[\s*\]\s*(.*)$/

/** The lines of the simple view: checklist boxes and paragraphs. */
export function contentLines(content: string): ContentLine[] {
  return content.split('\n').map((line, index) => {
    const checked = CHECKED_LINE.exec(line)
    if (checked) return { kind: 'check', checked: true, text: checked[1], index }
    const unchecked = UNCHECKED_LINE.exec(line)
    if (unchecked) return { kind: 'check', checked: false, text: unchecked[1], index }
    return { kind: 'text', text: line, index }
  })
}

/** Ticks or clears the box on line `index`, keeping its leading spaces; other lines unchanged. */
export function toggleChecklistLine(content: string, index: number): string {
  const lines = content.split('\n')
  const line = lines[index]
  if (line === undefined) return content
  if (/^(\s*)-\s*\[\s*\]/.test(line)) lines[index] = line.replace(/^(\s*)-\s*\[\s*\]/, '$1- [x]')
  else if (/^(\s*)- \[[xX]\]/.test(line)) lines[index] = line.replace(/^(\s*)- \[[xX]\]/, '$1- [ ]')
  return lines.join('\n')
}

const CHECK_ITEM = '- [ ] '

/**
 * Inserts an empty checklist item at the selection (replacing it), on a line of its own.
 * Without a selection (no text area) the item goes to the end.
 */
export function insertChecklistItem(
  content: string,
  selection?: { start: number; end: number },
): { content: string; cursor: number } {
  if (!selection) {
    const lead = content === '' || content.endsWith('\n') ? '' : '\n'
    const next = content + lead + CHECK_ITEM
    return { content: next, cursor: next.length }
  }
  const before = content.slice(0, selection.start)
  const lead = before === '' || before.endsWith('\n') ? '' : '\n'
  const inserted = lead + CHECK_ITEM
  return { content: before + inserted + content.slice(selection.end), cursor: before.length + inserted.length }
}

export interface ReminderForm {
  channel: 'telegram' | 'email'
  type: string
  message: string
  date: string
  time: string
  intervalMinutes: number
  maxReminders: number
}

export interface ReminderBody {
  reminderType: string
  channel: string
  message: string
  remindAt: string | null
  intervalMinutes: number | null
  maxReminders: number | null
}

const NEEDS_TIME = ['once', 'recurring', 'hourly', 'until_ack']
const NEEDS_INTERVAL = ['recurring', 'until_ack', 'continuous']

export function reminderNeedsTime(type: string): boolean {
  return NEEDS_TIME.includes(type)
}
export function reminderNeedsInterval(type: string): boolean {
  return NEEDS_INTERVAL.includes(type)
}

/** The body of a new reminder, or the text to flash instead. */
export function reminderBody(
  form: ReminderForm,
  noteTitle: string,
  telegramLinked: boolean,
): { body: ReminderBody } | { error: string; openTelegram?: true } {
  if (form.channel === 'telegram' && !telegramLinked) return { error: 'Önce Telegram bağla', openTelegram: true }
  if (reminderNeedsTime(form.type) && !(form.date && form.time)) return { error: 'Tarih ve saat gerekli' }
  let remindAt: string | null = null
  if (form.date && form.time) {
    // Without a zone the date and time are read as local time.
    const at = new Date(`${form.date}T${form.time}`)
    if (Number.isNaN(at.getTime())) return { error: 'Tarih ve saat gerekli' }
    remindAt = at.toISOString()
  }
  return {
    body: {
      reminderType: form.type,
      channel: form.channel,
      message: form.message.trim() || noteTitle || 'Hatırlatıcı',
      remindAt,
      intervalMinutes: reminderNeedsInterval(form.type) ? Math.max(1, Math.floor(form.intervalMinutes)) : null,
      maxReminders: form.type === 'until_ack' ? Math.min(100, Math.max(1, Math.floor(form.maxReminders))) : null,
    },
  }
}

export interface EditorFields {
  title: string
  content: string
  color: string
  password: string
}

/** What the editor's fields hold: the note's fields and the folder it goes to. */
export interface NoteDraft extends EditorFields {
  folderId: number | null
}

/**
 * The editor's fields for a note (null: a new one) going to `folderId`. An encrypted note is
 * rewritten, never edited: its content starts empty. The password always starts empty.
 */
export function draftOf(note: Pick<Note, 'title' | 'content' | 'color'> | null, folderId: number | null): NoteDraft {
  return {
    title: note?.title ?? '',
    content: note && !isEncrypted(note.content) ? note.content ?? '' : '',
    color: note?.color || NEW_NOTE_COLOR,
    folderId,
    password: '',
  }
}

/** What a save does to the encrypted envelope: a new one, the stored one kept, or none. */
export type EnvelopeOutcome = 'new' | 'kept' | 'none'

/**
 * The body of a save with what it does to the envelope, or the text to flash instead. An encrypted
 * note opens in the editor with empty content, since it was never decrypted there: while that
 * content stays blank the stored envelope is kept, password or not, so changing the title or
 * colour, or typing a password over content never shown, cannot replace the note with an
 * encrypted empty text. Blank content is never encrypted.
 */
export async function saveBody(
  fields: EditorFields,
  stored: Pick<Note, 'content'> | null,
): Promise<{ body: { title: string; content: string; color: string }; envelope: EnvelopeOutcome } | { error: string }> {
  const blank = !fields.content.trim()
  const keepEnvelope = stored !== null && isEncrypted(stored.content) && blank
  if (!fields.title.trim() && blank && !keepEnvelope) return { error: 'Başlık veya içerik gerekli' }
  const body = { title: fields.title, content: fields.content, color: fields.color || NEW_NOTE_COLOR }
  if (keepEnvelope) return { body: { ...body, content: stored!.content }, envelope: 'kept' }
  if (fields.password && !blank) {
    return { body: { ...body, content: await encryptContent(fields.content, fields.password) }, envelope: 'new' }
  }
  return { body, envelope: 'none' }
}

export function sameFolder(a: number | null | undefined, b: number | null | undefined): boolean {
  return (a ?? null) === (b ?? null)
}

export interface ExportFile {
  fileName: string
  text: string
  mime: string
}

export function noteMarkdown(note: Pick<Note, 'title' | 'content'>): ExportFile {
  const body = isEncrypted(note.content) ? '*(şifreli içerik)*' : note.content ?? ''
  return {
    fileName: `${note.title || 'not'}.md`,
    text: `# ${note.title || 'Başlıksız'}\n\n${body}`,
    mime: 'text/markdown',
  }
}

export function notesJson(notes: readonly Note[], now: Date): ExportFile {
  const exportedAt = now.toISOString()
  const payload = {
    exportedAt,
    noteCount: notes.length,
    notes: notes.map((note) => ({
      title: note.title,
      content: note.content,
      color: note.color,
      isPinned: note.isPinned,
      createdAt: note.createdAt,
      updatedAt: note.updatedAt,
    })),
  }
  return { fileName: `notlar-${exportedAt.slice(0, 10)}.json`, text: JSON.stringify(payload, null, 2), mime: 'application/json' }
}

/** The card's preview: the first 150 characters, with "…" when longer. */
export function preview(content: string): string {
  return content.length > 150 ? content.slice(0, 150) + '…' : content
}

export function formatStamp(iso: string | null | undefined): string {
  if (!iso) return ''
  const at = new Date(iso)
  if (Number.isNaN(at.getTime())) return ''
  return at.toLocaleString('tr-TR', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })
}
