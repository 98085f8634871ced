import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { installFrameServices, type FrameServices, type StorageSearchResult } from '@/shared/frameServices'
import { useModulesStore } from '@/shared/stores/modules'
import { REMOTE_SEARCH_DELAY_MS, SHARES_FRESH_MS, useFrameSearch } from './useFrameSearch'

type Answer = Awaited<ReturnType<FrameServices['search']['storageSearch']>>

let restore: () => void
let storageSearch: ReturnType<typeof vi.fn<FrameServices['search']['storageSearch']>>
let sharedWithMe: ReturnType<typeof vi.fn<FrameServices['search']['sharedWithMe']>>

function file(name: string): StorageSearchResult {
  return { type: 'file', id: name, fileId: name, name }
}

function found(...names: string[]): Answer {
  return { ok: true, status: 200, data: { results: names.map(file) } }
}

function setup(signedIn = true) {
  restore = installFrameServices({
    auth: { isAuthenticated: signedIn, user: null, init: () => {}, startSessionServices: () => {}, setLocked: () => {}, logout: () => {} },
    search: { storageSearch, sharedWithMe },
  })
  const query = ref('')
  let search!: ReturnType<typeof useFrameSearch>
  mount(defineComponent({ setup: () => ((search = useFrameSearch(query)), () => h('div')) }))
  const type = async (text: string) => {
    query.value = text
    await nextTick()
  }
  const labels = () => search.hits.value.map((hit) => `${hit.kind}:${hit.label}`)
  return { type, labels, search }
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  storageSearch = vi.fn()
  sharedWithMe = vi.fn().mockResolvedValue({
    ok: true,
    status: 200,
    data: { shares: [{ id: 1, ownerUsername: 'ali', itemType: 'file', itemName: 'abaküs.pdf' }] },
  })
})

afterEach(() => {
  restore()
  vi.useRealTimers()
})

describe('useFrameSearch', () => {
  it('asks the service once, 300 ms after the last change', async () => {
    storageSearch.mockResolvedValue(found('ab.txt'))
    const { type, labels, search } = setup()
    await type('a')
    await type('ab')
    expect(search.searching.value).toBe(true)
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS - 1)
    expect(storageSearch).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)

    expect(storageSearch.mock.calls).toEqual([['ab', 8]])
    expect(labels()).toEqual(['file:ab.txt', 'share:abaküs.pdf'])
    expect(search.searching.value).toBe(false)
  })

  it('drops a slower answer of an earlier query', async () => {
    let answerEarlier!: (answer: Answer) => void
    storageSearch
      .mockReturnValueOnce(new Promise((resolve) => (answerEarlier = resolve)))
      .mockResolvedValueOnce(found('yeni.txt'))
    const { type, labels } = setup()

    await type('eski')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    await type('yeni')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    answerEarlier(found('eski.txt'))
    await vi.runAllTimersAsync()

    expect(labels()).toEqual(['file:yeni.txt'])
  })

  it('reuses the shared-with-me list for 30 seconds', async () => {
    storageSearch.mockResolvedValue(found())
    const { type } = setup()
    await type('ab')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    await type('abc')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(sharedWithMe).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(SHARES_FRESH_MS)
    await type('abcd')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(sharedWithMe).toHaveBeenCalledTimes(2)
  })


  it('gives no hits of a kind whose request failed', async () => {
    storageSearch.mockResolvedValue({ ok: false, status: 500, error: 'x' })
    const { type, labels } = setup()
    await type('aba')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(labels()).toEqual(['share:abaküs.pdf'])
  })

  it.each<[string, string[], string[], number, number]>([
    ['the whole storage group', ['storage'], [], 0, 0],
    ['the file manager', ['/storage/files'], ['share:abaküs.pdf'], 0, 1],
    ['shared-with-me', ['/storage/shared'], ['file:abaküs.txt'], 1, 0],
  ])('neither asks nor lists what gating closes: %s', async (_, disabled, expected, searches, shareLists) => {
    useModulesStore().applyPushed({ disabled })
    storageSearch.mockResolvedValue(found('abaküs.txt'))
    const { type, labels } = setup()
    await type('abak')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(labels().filter((label) => !label.startsWith('page:'))).toEqual(expected)
    expect(storageSearch).toHaveBeenCalledTimes(searches)
    expect(sharedWithMe).toHaveBeenCalledTimes(shareLists)
  })

  it('drops the hits of a page closed while they are shown', async () => {
    storageSearch.mockResolvedValue(found('abaküs.txt'))
    const { type, labels } = setup()
    await type('abak')
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(labels()).toEqual(['file:abaküs.txt', 'share:abaküs.pdf'])
    useModulesStore().applyPushed(['storage'])
    expect(labels()).toEqual([])
  })

  it.each([
    ['signed out', false, 'abc'],
    ['a query under 2 characters', true, ' a '],
  ])('searches pages only when %s', async (_, signedIn, query) => {
    const { type, search } = setup(signedIn)
    await type(query)
    expect(search.searching.value).toBe(false)
    await vi.advanceTimersByTimeAsync(REMOTE_SEARCH_DELAY_MS)
    expect(storageSearch).not.toHaveBeenCalled()
  })
})
