import { describe, expect, it } from 'vitest'
import { decryptContent } from './noteCrypto'
import { keptNoteItem, type KeptNote } from './noteDrafts'

describe('a note kept through a forced sign-out', () => {
  it('never keeps the password, and keeps what it was to encrypt only encrypted with it', async () => {
    const plain = await keptNoteItem({ title: 'Plan', content: 'adım 1', color: '#1a1a2e', folderId: null, password: '' }, null)
    expect(plain).toMatchObject({ kind: 'note', label: 'Not: Plan', preview: 'adım 1' })

    const sealed = await keptNoteItem({ title: 'Kasa', content: 'pin 4321', color: '#1a1a2e', folderId: null, password: 'pw' }, null)
    const stored = JSON.stringify(sealed)
    expect(stored).not.toContain('pin 4321')
    expect(stored).not.toContain('"pw"')
    const kept = sealed.data as KeptNote
    expect(kept.encrypted).toBe(true)
    expect(await decryptContent(kept.fields.content, 'pw')).toBe('pin 4321')
  })
})
