import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useConnectivityStore } from './connectivity'

beforeEach(() => setActivePinia(createPinia()))

describe('connectivity store', () => {
  it.each([
    // netOnline, api report, hub, state, label
    [true, null, false, 'degraded', 'Canlı bağlantı yok'],
    [true, true, true, 'online', 'Bağlı'],
    [true, false, false, 'offline', 'Sunucuya ulaşılamıyor'],
    [false, true, true, 'offline', 'Ağ bağlantısı yok'],
  ] as const)('net %s, api %s, hub %s → %s', (net, api, hub, state, label) => {
    const store = useConnectivityStore()
    store.netOnline = net
    if (api !== null) store.reportApi(api)
    store.hubOk = hub
    expect(store.state).toBe(state)
    expect(store.label).toBe(label)
  })

  it('a connected hub also proves the network and the service', () => {
    const store = useConnectivityStore()
    store.netOnline = false
    store.reportApi(false)
    store.setHub(true)
    expect(store.state).toBe('online')
  })

  it('follows the window online and offline events once installed', () => {
    const store = useConnectivityStore()
    store.install()
    store.install()
    window.dispatchEvent(new Event('offline'))
    expect(store.label).toBe('Ağ bağlantısı yok')
    window.dispatchEvent(new Event('online'))
    expect(store.netOnline).toBe(true)
  })
})
