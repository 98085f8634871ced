// The note editor's unsaved text, kept through a sign-out the service forced, and put back into
// the editor when the same account signs in again. A password typed beside it is never kept;
// the text it was to encrypt is kept encrypted with it.
import { shallowRef } from 'vue'
import { keptPreview, restoreKeptWorkWith, type KeptItem } from '@/shared/keptWork'
import { encryptContent } from './noteCrypto'
import type { Note, NoteDraft } from './noteRules'

export interface KeptNote {
  fields: NoteDraft
  /** The note as the editor loaded it (null: a new note): a save of the kept text is checked against it. */
  base: Note | null
  /** The kept content is an envelope sealed with the password that was typed. */
  encrypted: boolean
}

/** The kept note waiting for the notes view to put it back. */
export const restoredNote = shallowRef<KeptNote | null>(null)

export async function keptNoteItem(fields: NoteDraft, base: Note | null): Promise<KeptItem> {
  const encrypted = Boolean(fields.password) && Boolean(fields.content.trim())
  const content = encrypted ? await encryptContent(fields.content, fields.password) : fields.content
  const kept: KeptNote = { fields: { ...fields, content, password: '' }, base, encrypted }
  return {
    kind: 'note',
    label: `Not: ${fields.title || 'Başlıksız'}`,
    preview: encrypted ? 'Şifreli içerik' : keptPreview(content),
    data: kept,
  }
}

export function installNoteRestore(): () => void {
  return restoreKeptWorkWith('note', (item) => {
    restoredNote.value = item.data as KeptNote
    return '/storage/notes'
  })
}
