import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import HomePage from './HomePage.vue'

function mountHome() {
  return mount(HomePage, { global: { plugins: [PrimeVue] } })
}

describe('HomePage', () => {
  it('shows the product name and no platform outside the shell', async () => {
    const wrapper = mountHome()
    await flushPromises()
    expect(wrapper.text()).toContain('Orvane Desk')
    expect(wrapper.find('[data-test="platform"]').exists()).toBe(false)
  })

  it.each([
    [200, '"linux-x86_64"', 'linux-x86_64'],
    [400, '"Command app_platform not found"', 'Command app_platform not found'],
  ])('inside the shell shows the app_platform answer (HTTP %i)', async (status, body, shown) => {
    vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
    vi.stubGlobal('fetch', vi.fn<typeof fetch>().mockResolvedValue(new Response(body, { status })))

    const wrapper = mountHome()
    await flushPromises()
    expect(wrapper.get('[data-test="platform"]').text()).toBe(shown)
  })
})
