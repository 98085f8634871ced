import { describe, expect, it } from 'vitest'
import { PROGRESS_LABELS, ROTATING_LABELS, workingLabel } from './progressLabels'
import { PillDrag } from './assistantPanel'

describe('working label', () => {
  it.each([
    [true, 'db_query', 3, '⏩ Devam ediyor…'],
    [false, 'db_query', 3, '🔎 Sorguyu çalıştırıyorum…'],
    [false, 'toString', 0, '🔧 İşlem yapıyorum…'],
    [false, null, 0, ROTATING_LABELS[0]],
    [false, null, 5, ROTATING_LABELS[1]],
  ])('continuing %s, key %s, tick %i', (continuing, key, ticks, label) => {
    expect(workingLabel(continuing, key, ticks)).toBe(label)
  })

  it('every label starts with a symbol and ends with an ellipsis', () => {
    for (const label of Object.values(PROGRESS_LABELS)) expect(label).toMatch(/^\P{L}.*…$/u)
  })
})

describe('pill drag', () => {
  it.each([
    ['a click', [102], 'open'],
    ['30 px right', [110, 130], 'none'],
    ['50 px right', [110, 150], 'dock'],
    ['60 px left', [80, 40], 'none'],
  ])('%s', (_, moves, end) => {
    const drag = new PillDrag()
    drag.down(100)
    for (const x of moves) drag.move(x)
    expect(drag.offset).toBeGreaterThanOrEqual(0)
    expect(drag.faded).toBe(end === 'dock')
    expect(drag.up()).toBe(end)
    expect(drag.offset).toBe(0)
  })
})
