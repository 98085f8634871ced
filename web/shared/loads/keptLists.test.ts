import { describe, expect, it, vi } from 'vitest'
import { keptLists, LIST_LOAD_FAILED, LIST_READ_FAILED } from './keptLists'

describe('keptLists', () => {
  it('keeps what a list showed when its read fails, says whether it was ever read, and clears once every list reads again', () => {
    const lists = keptLists(async () => {})
    expect(lists.settle('notes', null, [], 'Bakımda')).toEqual([])
    expect([lists.failed.value, lists.message.value, lists.reason.value]).toEqual([true, LIST_LOAD_FAILED, 'Bakımda'])

    const shown = lists.settle('notes', ['a', 'b', 'c'], [])
    expect(lists.failed.value).toBe(false)
    expect(lists.settle('notes', null, shown)).toBe(shown)
    expect(lists.settle('folders', null, ['x'])).toEqual(['x'])
    expect([lists.failed.value, lists.message.value]).toEqual([true, LIST_READ_FAILED])

    lists.settle('notes', ['a'], shown)
    expect(lists.failed.value).toBe(true)
    lists.forget('folders')
    expect(lists.failed.value).toBe(false)
  })

  it('reads the lists again on "Tekrar dene"', async () => {
    const readAll = vi.fn(async () => {})
    await keptLists(readAll).retry()
    expect(readAll).toHaveBeenCalledOnce()
  })
})
