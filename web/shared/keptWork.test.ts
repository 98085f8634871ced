import { beforeEach, describe, expect, it } from 'vitest'
import { forgetAccountStorage } from '@/services/accountStorage'
import { joinKeptWork, keepTypedWork, keptWorkOf, restoreKeptWork, restoreKeptWorkWith } from './keptWork'

beforeEach(() => localStorage.clear())

describe('work kept through a forced sign-out', () => {
  it('is kept for the account that was signed out, survives the sign-out, and is given back to it alone, once', async () => {
    const leave = joinKeptWork(() => [{ kind: 'chat', label: 'Sohbet: ece', preview: 'yarın', data: { friendId: 2, text: 'yarın' } }])
    const failing = joinKeptWork(() => Promise.reject(new Error('kırık')))
    await keepTypedWork(1)
    leave()
    failing()
    await forgetAccountStorage()

    expect(keptWorkOf(2)).toEqual([])
    const restored: unknown[] = []
    const stop = restoreKeptWorkWith('chat', (item) => {
      restored.push(item.data)
      return '/home'
    })
    expect(restoreKeptWork(2)).toBeUndefined()
    expect(restored).toEqual([])
    expect(restoreKeptWork(1)).toBe('/home')
    expect(restored).toEqual([{ friendId: 2, text: 'yarın' }])
    expect(keptWorkOf(1)).toEqual([])
    stop()
  })

  it('puts back every item, and answers the page of the first that opens one', async () => {
    const leave = joinKeptWork(() => [
      { kind: 'note', label: 'Not: Rapor', preview: 'taslak', data: 'taslak' },
      { kind: 'mail', label: 'Mail: Haftalık', preview: 'cuma', data: 'cuma' },
    ])
    await keepTypedWork(1)
    leave()
    const restored: unknown[] = []
    const stops = [['note', '/storage/notes'], ['mail', '/server/mail']].map(([kind, page]) =>
      restoreKeptWorkWith(kind, (item) => {
        restored.push(item.data)
        return page
      }),
    )
    expect(restoreKeptWork(1)).toBe('/storage/notes')
    expect(restored).toEqual(['taslak', 'cuma'])
    for (const stop of stops) stop()
  })

  it('keeps and puts back an item once, however often it was handed over, and a changed text beside it', async () => {
    const chat = (text: string) => ({ kind: 'chat', label: 'Sohbet: ece', preview: text, data: { friendId: 2, text } })
    const leaveOne = joinKeptWork(() => [chat('yarın 10da buluşalım')])
    const leaveTwo = joinKeptWork(() => [chat('yarın 10da buluşalım')])
    await Promise.all([keepTypedWork(1), keepTypedWork(1)])
    await keepTypedWork(1)
    leaveTwo()
    leaveOne()
    const leaveChanged = joinKeptWork(() => [chat('yarın 11de buluşalım')])
    await keepTypedWork(1)
    leaveChanged()
    expect(keptWorkOf(1).map((item) => item.preview)).toEqual(['yarın 10da buluşalım', 'yarın 11de buluşalım'])

    const restored: unknown[] = []
    const stop = restoreKeptWorkWith('chat', (item) => void restored.push((item.data as { text: string }).text))
    restoreKeptWork(1)
    expect(restored).toEqual(['yarın 10da buluşalım', 'yarın 11de buluşalım'])
    stop()
  })
})
