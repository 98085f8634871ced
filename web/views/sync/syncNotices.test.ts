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
vi.mock('./syncApi', () => ({ statusFrom: (payload: unknown) => payload, syncApi: {} }))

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
})
