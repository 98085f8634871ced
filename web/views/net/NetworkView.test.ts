import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const api = vi.hoisted(() => ({ http: vi.fn(), dns: vi.fn(), ping: vi.fn(), ipInfo: vi.fn() }))
vi.mock('./netApi', () => ({ netApi: api }))

const NetworkView = (await import('./NetworkView.vue')).default

afterEach(() => {
  vi.resetAllMocks()
})

const silentPing = (failure: string | null) => ({
  host: 'h', port: 443, sent: 1, received: 0, timesMs: [], avgMs: null, minMs: null, maxMs: null, failure,
})

/** The ping tab with `typed` in its fields (by data-test name) and Enter pressed in `enterIn`. */
async function pingOnEnter(failure: string | null, typed: Record<string, string>, enterIn: string) {
  api.ipInfo.mockResolvedValue({})
  api.ping.mockResolvedValue(silentPing(failure))
  const wrapper = mount(NetworkView)
  await wrapper.get('[data-test="tab-ping"]').trigger('click')
  for (const [name, value] of Object.entries(typed)) await wrapper.get(`[data-test="${name}"]`).setValue(value)
  await wrapper.get(`[data-test="${enterIn}"]`).trigger('keydown.enter')
  await flushPromises()
  return wrapper
}

describe('NetworkView ping', () => {
  it.each([
    ['sunucu adı çözümlenemedi: yok.invalid', 'Yanıt yok: sunucu adı çözümlenemedi: yok.invalid'],
    [
      'sunucu bağlantıyı reddetti (h:443): bu portta dinleyen bir sunucu yok',
      'Yanıt yok: sunucu bağlantıyı reddetti (h:443): bu portta dinleyen bir sunucu yok',
    ],
    [null, 'Yanıt yok: port kapalı veya host erişilemez'],
  ])('says why nothing answered, as a failure: %s', async (failure, shown) => {
    const wrapper = await pingOnEnter(failure, { 'ping-host': 'h' }, 'ping-host')
    const noReply = wrapper.get('[data-test="no-reply"]')
    expect(noReply.text()).toBe(shown)
    expect(noReply.classes()).toContain('tool-card__bad')
  })

  it('pings on Enter in the port field, at that port', async () => {
    await pingOnEnter(null, { 'ping-host': 'h', 'ping-port': '8443' }, 'ping-port')
    expect(api.ping).toHaveBeenCalledWith('h', 8443, expect.any(Number))
  })
})

describe('NetworkView DNS', () => {
  it('says "Kayıt bulunamadı." only for a query answered without records', async () => {
    api.ipInfo.mockResolvedValue({})
    const wrapper = mount(NetworkView)
    await wrapper.get('[data-test="tab-dns"]').trigger('click')
    await wrapper.get('[data-test="dns-name"]').setValue('example.com')
    expect(wrapper.find('[data-test="dns-none"]').exists()).toBe(false)

    api.dns.mockRejectedValueOnce('DNS sorgusu başarısız: bağlantı kurulamadı')
    await wrapper.get('[data-test="dns-name"]').trigger('keydown.enter')
    await flushPromises()
    expect(wrapper.find('[data-test="dns-none"]').exists()).toBe(false)

    api.dns.mockResolvedValueOnce([])
    await wrapper.get('[data-test="dns-name"]').trigger('keydown.enter')
    await flushPromises()
    expect(wrapper.get('[data-test="dns-none"]').text()).toBe('Kayıt bulunamadı.')
  })
})
