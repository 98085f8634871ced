import { describe, expect, it } from 'vitest'
import { decryptContent, ENC_PREFIX } from './noteCrypto'
import {
  allTags, contentLines, hashtags, insertChecklistItem, noteMarkdown, notesJson, readSort, reminderBody, saveBody,
  toggleChecklistLine, visibleNotes, type ListInput, type Note, type ReminderForm,
} from './noteRules'

const ENCRYPTED = ENC_PREFIX + 'c2FsdHNhbHRzYWx0c2FsdGl2aXZpdml2aXZpdnRhZ3RhZ3RhZ3RhZ3RhZw=='

function note(id: number, fields: Partial<Note> = {}): Note {
  return {
    id, title: `n${id}`, content: '', color: '#1a1a2e', isPinned: false, folderId: null,
    createdAt: '2026-01-01T00:00:00Z', updatedAt: `2026-01-0${id}T00:00:00Z`, ...fields,
  }
}

describe('hashtags', () => {
  it.each<[string, string[]]>([
    ['', []],
    [ENCRYPTED + ' #gizli', []],
    ['#İş ve #iş, #Çiçek #çiçek #a_1 ##b', ['i̇ş', 'iş', 'çiçek', 'a_1', 'b']],
    ['#Şeker #ğüşıöç #ŞEKER #x-y', ['şeker', 'ğüşıöç', 'x']],
    ['no tags # here', []],
  ])('%j → %j', (content, tags) => {
    expect(hashtags(content)).toEqual(tags)
  })

  it('the tag bar is the union in code-point order, numbers by their value', () => {
    expect(allTags([note(1, { content: '#zeta #ağaç' }), note(2, { content: '#alpha #zeta' }), note(3, { content: ENCRYPTED })]))
      .toEqual(['alpha', 'ağaç', 'zeta'])
    expect(allTags([note(1, { content: '#etiket10 #etiket2 #etiket #2024 #etiket02b #etiket2a #9' })]))
      .toEqual(['9', '2024', 'etiket', 'etiket2', 'etiket2a', 'etiket02b', 'etiket10'])
  })
})

describe('list shown', () => {
  const all = [
    note(1, { title: 'Çay', content: 'sabah #iş' }),
    note(2, { title: 'cam', content: ENCRYPTED, isPinned: true }),
    note(3, { title: 'Bal', content: 'aranan kelime #iş', color: '#00b894' }),
  ]
  const base: ListInput = {
    all, archived: [note(9, { title: 'arşiv' })], folderNotes: [all[0]], archiveMode: false, folderId: null,
    tag: null, search: '', sortBy: 'date', asc: false,
  }
  const ids = (input: Partial<ListInput>) => {
    const { pinned, others } = visibleNotes({ ...base, ...input })
    return [pinned.map((n) => n.id), others.map((n) => n.id)]
  }

  it.each<[string, Partial<ListInput>, number[][]]>([
    ['newest first by default, pinned apart', {}, [[2], [3, 1]]],
    ['date ascending', { asc: true }, [[2], [1, 3]]],
    ['Turkish title order', { sortBy: 'title', asc: true }, [[2], [3, 1]]],
    ['colour order', { sortBy: 'color', asc: true }, [[2], [3, 1]]],
    ['archive mode', { archiveMode: true }, [[], [9]]],
    ['folder', { folderId: 5 }, [[], [1]]],
    ['tag', { tag: 'iş' }, [[], [3, 1]]],
    ['search in content, trimmed and lower-cased', { search: '  KELIME ' }, [[], [3]]],
    ['search never reads encrypted content', { search: 'c2fsd' }, [[], []]],
    ['search in titles', { search: 'CAM' }, [[2], []]],
  ])('%s', (_, input, expected) => {
    expect(ids(input)).toEqual(expected)
  })

  it('a missing notesSortAsc means newest first; unknown keys fall back to date', () => {
    const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null })
    expect(readSort(storage({}))).toEqual({ by: 'date', asc: false })
    expect(readSort(storage({ notesSortBy: 'title', notesSortAsc: '1' }))).toEqual({ by: 'title', asc: true })
    expect(readSort(storage({ notesSortBy: 'size', notesSortAsc: 'true' }))).toEqual({ by: 'date', asc: false })
  })
})

describe('checklist', () => {
  it('toggles one line, keeping leading spaces and every other line', () => {
    const content = 'title\n  - [X] done\n- [  ] open\n-[x] loose'
    expect(toggleChecklistLine(content, 1)).toBe('title\n  - [ ] done\n- [  ] open\n-[x] loose')
    expect(toggleChecklistLine(content, 2)).toBe('title\n  - [X] done\n- [x] open\n-[x] loose')
    expect(toggleChecklistLine(content, 0)).toBe(content)
    expect(toggleChecklistLine(content, 9)).toBe(content)
  })

  it('reads boxes and paragraphs', () => {
    expect(contentLines('  - [X] done\n- [ ] todo\nplain').map((l) => [l.kind, 'checked' in l ? l.checked : null, l.text]))
      .toEqual([['check', true, 'done'], ['check', false, 'todo'], ['text', null, 'plain']])
  })

  it.each<[string, { start: number; end: number } | undefined, string, number]>([
    ['', undefined, '- [ ] ', 6],
    ['abc', undefined, 'abc\n- [ ] ', 10],
    ['abc\n', undefined, 'abc\n- [ ] ', 10],
    ['abc\ndef', { start: 4, end: 4 }, 'abc\n- [ ] def', 10],
    ['abcdef', { start: 3, end: 5 }, 'abc\n- [ ] f', 10],
  ])('inserts into %j at %j', (content, selection, expected, cursor) => {
    expect(insertChecklistItem(content, selection)).toEqual({ content: expected, cursor })
  })
})

describe('reminder bodies', () => {
  const form = (fields: Partial<ReminderForm>): ReminderForm => ({
    channel: 'email', type: 'once', message: '', date: '', time: '', intervalMinutes: 30, maxReminders: 5, ...fields,
  })

  it('turns the local date and time into ISO UTC and sends only the fields of the type', () => {
    const result = reminderBody(form({ type: 'until_ack', date: '2026-03-04', time: '09:30' }), 'Başlık', false)
    expect(result).toEqual({
      body: {
        reminderType: 'until_ack', channel: 'email', message: 'Başlık',
        remindAt: new Date(2026, 2, 4, 9, 30).toISOString(), intervalMinutes: 30, maxReminders: 5,
      },
    })
  })

  it.each<[string, Partial<ReminderForm>, string, boolean, object]>([
    ['continuous needs no date', { type: 'continuous', message: ' m ' }, '', true,
      { body: { reminderType: 'continuous', channel: 'email', message: 'm', remindAt: null, intervalMinutes: 30, maxReminders: null } }],
    ['on_visit without title', { type: 'on_visit' }, '', true,
      { body: { reminderType: 'on_visit', channel: 'email', message: 'Hatırlatıcı', remindAt: null, intervalMinutes: null, maxReminders: null } }],
    ['once without time', { date: '2026-03-04' }, 't', true, { error: 'Tarih ve saat gerekli' }],
    ['telegram not linked', { channel: 'telegram', type: 'continuous' }, 't', false, { error: 'Önce Telegram bağla', openTelegram: true }],
  ])('%s', (_, fields, title, linked, expected) => {
    expect(reminderBody(form(fields), title, linked)).toEqual(expected)
  })
})

describe('save body', { timeout: 30_000 }, () => {
  const stored = { content: ENCRYPTED }

  it.each<[string, { title: string; content: string; password: string }]>([
    ['a colour-only save', { title: 'T', content: '', password: '' }],
    ['a save with no title', { title: '', content: '', password: '' }],
    ['a password typed over content never decrypted', { title: 'T', content: '', password: 'pw' }],
    ['blank lines typed over it, with a password', { title: 'T', content: ' \n ', password: 'pw' }],
  ])('%s keeps the envelope of an encrypted note', async (_, fields) => {
    expect(await saveBody({ ...fields, color: '#d63031' }, stored))
      .toEqual({ body: { title: fields.title, content: ENCRYPTED, color: '#d63031' }, envelope: 'kept' })
  })

  it('new plain content replaces the envelope; a password encrypts it', async () => {
    expect(await saveBody({ title: 'T', content: 'new', color: '#1a1a2e', password: '' }, stored))
      .toEqual({ body: { title: 'T', content: 'new', color: '#1a1a2e' }, envelope: 'none' })
    const sealed = await saveBody({ title: 'T', content: 'secret', color: '#1a1a2e', password: 'pw' }, null)
    const content = 'body' in sealed ? sealed.body.content : ''
    expect(await decryptContent(content, 'pw')).toBe('secret')
  })

  it('refuses a note with neither title nor content', async () => {
    expect(await saveBody({ title: ' ', content: '', color: '', password: '' }, null)).toEqual({ error: 'Başlık veya içerik gerekli' })
    expect(await saveBody({ title: '', content: '', color: '', password: '' }, { content: 'plain' }))
      .toEqual({ error: 'Başlık veya içerik gerekli' })
  })
})

describe('export', () => {
  it('writes one note as Markdown, hiding encrypted content', () => {
    expect(noteMarkdown({ title: '', content: ENCRYPTED })).toEqual({ fileName: 'not.md', text: '# Başlıksız\n\n*(şifreli içerik)*', mime: 'text/markdown' })
    expect(noteMarkdown({ title: 'Liste', content: '- [ ] a' }).text).toBe('# Liste\n\n- [ ] a')
  })

  it('writes all notes as JSON named by the UTC date', () => {
    const file = notesJson([note(1, { content: ENCRYPTED })], new Date('2026-05-06T23:30:00Z'))
    expect(file.fileName).toBe('notlar-2026-05-06.json')
    const parsed = JSON.parse(file.text)
    expect(parsed).toMatchObject({ exportedAt: '2026-05-06T23:30:00.000Z', noteCount: 1 })
    expect(parsed.notes[0]).toEqual({ title: 'n1', content: ENCRYPTED, color: '#1a1a2e', isPinned: false, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z' })
    expect(file.text).toContain('\n  "noteCount"')
  })
})
