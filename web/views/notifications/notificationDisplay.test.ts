import { describe, expect, it } from 'vitest'
import { notificationIcon, relativeTime } from './notificationDisplay'

describe('notification display', () => {
  const now = Date.parse('2024-06-01T12:00:00Z')
  it.each([
    [59, 'şimdi'],
    [90, '1 dk'],
    [3 * 3600, '3 sa'],
  ])('%i s ago reads %s', (seconds, text) => expect(relativeTime(now - seconds * 1000, now)).toBe(text))

  it('shows an older item by day and month', () => {
    expect(relativeTime(Date.parse('2024-03-05T12:00:00Z'), now)).toBe('05.03')
  })

  it('picks the icon by source, then by kind; shares and friends only in the panel', () => {
    expect(notificationIcon({ source: 'chat', kind: 'error' })).toBe('pi pi-comment')
    expect(notificationIcon({ source: 'share', kind: 'warning' })).toBe('pi pi-exclamation-triangle')
    expect(notificationIcon({ source: 'share', kind: 'warning' }, true)).toBe('pi pi-share-alt')
    expect(notificationIcon({ source: 'system', kind: 'info' })).toBe('pi pi-info-circle')
  })
})
