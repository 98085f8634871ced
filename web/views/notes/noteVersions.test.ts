import { describe, expect, it } from 'vitest'
import { changedElsewhere, tickOnCurrent } from './noteVersions'

describe('a tick on the note as it stands now', () => {
  const seen = '- [ ] süt\n- [ ] ekmek'
  it.each([
    ['unchanged since the viewer opened', seen, 1, { content: '- [ ] süt\n- [x] ekmek' }],
    ['another box ticked elsewhere: both ticks stay', '- [x] süt\n- [ ] ekmek', 1, { content: '- [x] süt\n- [x] ekmek' }],
    ['a line added above elsewhere stays, the same box is ticked', 'yeni satır\n- [ ] süt\n- [ ] ekmek', 1, { content: 'yeni satır\n- [ ] süt\n- [x] ekmek' }],
    ['the same box ticked elsewhere: nothing to write, never unticked', '- [ ] süt\n- [x] ekmek', 1, { already: true }],
    ['the line removed elsewhere', '- [ ] süt', 1, { gone: true }],
    ['the note encrypted elsewhere', '[ENC:v1]AAAA', 0, { gone: true }],
  ])('%s', (_, current, index, outcome) => {
    expect(tickOnCurrent(seen, index, current)).toEqual(outcome)
  })

  it('finds the same occurrence of a repeated item, and unticks as the click asks', () => {
    expect(tickOnCurrent('- [x] su\n- [ ] su', 1, 'üst\n- [x] su\n- [ ] su')).toEqual({ content: 'üst\n- [x] su\n- [x] su' })
    expect(tickOnCurrent('- [x] su', 0, 'üst\n- [x] su')).toEqual({ content: 'üst\n- [ ] su' })
  })
})

describe('a save elsewhere', () => {
  const base = { title: 'Alış', content: 'süt', color: '#1a1a2e', updatedAt: '2026-01-01T10:00:00.000Z' }
  it.each([
    ['not written since', base, false],
    ['its words rewritten', { ...base, content: 'süt ve ekmek', updatedAt: '2026-01-01T10:05:00.000Z' }, true],
    ['its title changed', { ...base, title: 'Pazar', updatedAt: '2026-01-01T10:05:00.000Z' }, true],
    ['written again with the same words (a pin, a move)', { ...base, updatedAt: '2026-01-01T10:05:00.000Z' }, false],
  ])('%s', (_, now, changed) => {
    expect(changedElsewhere(base, now)).toBe(changed)
  })
})
