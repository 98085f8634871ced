// What the engine reports as `sync:error` stays on the sync page until the user dismisses it.
import { describe, expect, it, vi } from 'vitest'
import { setActivePinia } from 'pinia'
import { createAppPinia } from '@/shared/stores/appPinia'
import { fileKey } from './syncModel'

const handlers = new Map<string, (event: { payload: unknown }) => void>()
vi.mock('@/platform', () => ({
  listen: async (name: string, handler: (event: { payload: unknown }) => void) => {
    handlers.set(name, handler)
    return () => {}
  },
}))
const api = vi.hoisted(() => ({ status: async (): Promise<unknown> => ({ state: 'idle', queued: 0 }) }))
vi.mock('./syncApi', () => ({ statusFrom: (payload: unknown) => payload, syncApi: api }))

const { useSyncStore, resetSyncListening } = await import('./syncStore')

describe('sync notices', () => {
  it('keeps each reported failure once, newest first, until dismissed', async () => {
    setActivePinia(createAppPinia())
    resetSyncListening()
    const store = useSyncStore()
    await store.listen()
    const report = (message: unknown) => handlers.get('sync:error')?.({ payload: { message } })
    report('Sunucudan çekme: a.txt indirilemedi (404 Not Found)')
    report('pano gönderilemedi: Görsel 64 megapikselden büyük')
    report('Sunucudan çekme: a.txt indirilemedi (404 Not Found)')
    report(42)
    handlers.get('sync:status')?.({ payload: { state: 'idle', queued: 0 } })
    expect(store.notices).toEqual([
      'Sunucudan çekme: a.txt indirilemedi (404 Not Found)',
      'pano gönderilemedi: Görsel 64 megapikselden büyük',
    ])
    store.dismissNotice('pano gönderilemedi: Görsel 64 megapikselden büyük')
    expect(store.notices).toEqual(['Sunucudan çekme: a.txt indirilemedi (404 Not Found)'])
    for (let i = 0; i < 8; i++) report(`uyarı ${i}`)
    expect(store.notices).toHaveLength(5)
    expect(store.notices[0]).toBe('uyarı 7')
  })

  it('names the mirror copies edited here, so their rows say so', async () => {
    setActivePinia(createAppPinia())
    resetSyncListening()
    const store = useSyncStore()
    await store.listen()
    const report = (payload: unknown) => handlers.get('sync:error')?.({ payload })
    report({ message: 'Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: /m/laptop/Docs/n.txt', deviceId: 7, path: 'Docs/n.txt' })
    report({ message: 'Tarama/yükleme: disk dolu' })
    expect([...store.editedCopies]).toEqual([fileKey(7, 'Docs/n.txt')])
    expect(store.notices).toHaveLength(2)
  })

  it('counts an edited copy until it is put back, and then forgets its mark and notice', async () => {
    setActivePinia(createAppPinia())
    resetSyncListening()
    const store = useSyncStore()
    await store.listen()
    const edited = (path: string) => `Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: /m/laptop/${path}`
    const report = (path: string) => handlers.get('sync:error')?.({ payload: { message: edited(path), deviceId: 7, path } })
    const restored = (payload: unknown) => handlers.get('sync:copy-restored')?.({ payload })
    report('Docs/a.txt')
    report('Docs/b.txt')
    expect(store.warningCount).toBe(2)
    // Dismissing the line does not make the copy follow its source again.
    store.dismissNotice(edited('Docs/a.txt'))
    expect(store.warningCount).toBe(2)
    restored({ deviceId: 7, path: 'Docs/a.txt' })
    restored({ deviceId: 7, path: 'Docs/b.txt' })
    restored({ deviceId: '7', path: 'Docs/c.txt' })
    expect([store.warningCount, [...store.editedCopies], store.notices]).toEqual([0, [], []])
  })

  it('shows the edited copies a status read lists that the page was not there to hear', async () => {
    setActivePinia(createAppPinia())
    resetSyncListening()
    const store = useSyncStore()
    store.isSetUp = true
    await store.listen()
    const edited = (path: string) => ({ deviceId: 7, path, message: `Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: /m/laptop/${path}` })
    const listing = (...paths: string[]) => ({ state: 'idle', queued: 0, editedCopies: paths.map(edited) })

    // Told before the page was loaded: the first read shows it as if told now.
    api.status = async () => listing('Docs/a.txt')
    await store.pollStatus()
    expect([store.warningCount, [...store.editedCopies], store.notices]).toEqual([1, [fileKey(7, 'Docs/a.txt')], [edited('Docs/a.txt').message]])
    expect(store.status).toEqual({ state: 'idle', queued: 0 })
    // A notice the user closed stays closed through later reads; the copy still counts.
    store.dismissNotice(edited('Docs/a.txt').message)
    await store.pollStatus()
    expect([store.warningCount, store.notices]).toEqual([1, []])

    // A read under way while a copy is put back does not bring it back.
    handlers.get('sync:error')?.({ payload: edited('Docs/b.txt') })
    let answer!: (value: unknown) => void
    api.status = () => new Promise((resolve) => (answer = resolve))
    const reading = store.pollStatus()
    handlers.get('sync:copy-restored')?.({ payload: { deviceId: 7, path: 'Docs/b.txt' } })
    answer(listing('Docs/a.txt', 'Docs/b.txt'))
    await reading
    expect([...store.editedCopies]).toEqual([fileKey(7, 'Docs/a.txt')])
  })
})
