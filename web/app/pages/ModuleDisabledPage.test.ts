import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { RouterView, createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../router'
import { useModulesStore } from '@/shared/stores/modules'

async function showClosedMail() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const modules = useModulesStore()
  modules.applyPushed({ disabled: ['/server/mail'], message: 'Posta sunucusu bakımda.', updatedAt: '2024-01-31T12:00:00Z' })
  const router = createAppRouter(createMemoryHistory())
  await router.push('/server/mail')
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [pinia, router] } })
  await flushPromises()
  return { wrapper, router, modules }
}

// The views these tests navigate to load on first use; on a busy machine compiling them can take
// longer than any wait below, so they are loaded once before the tests.
beforeAll(async () => {
  await Promise.all([import('@/views/mail/MailView.vue'), import('@/views/home/HomeView.vue')])
}, 60_000)

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal('fetch', vi.fn<typeof fetch>().mockResolvedValue(new Response('{"disabled":["/server/mail"],"message":"x"}')))
})

describe('ModuleDisabledPage', () => {
  it('names the closed page, the reason and the time of the list', async () => {
    const { wrapper, router } = await showClosedMail()
    expect(router.currentRoute.value.fullPath).toBe('/disabled?from=/server/mail')
    expect(wrapper.get('[data-test="disabled-heading"]').text()).toBe('Sunucu — Mail')
    expect(wrapper.get('[data-test="disabled-message"]').text()).toBe('Posta sunucusu bakımda.')
    expect(wrapper.text()).toContain(`Liste güncellemesi: ${new Date('2024-01-31T12:00:00Z').toLocaleString('tr-TR')}`)
    expect(wrapper.get('[data-test="go-home"]').text()).toBe('Ana Sayfa')
    expect(wrapper.get('[data-test="recheck"]').text()).toBe('Tekrar Kontrol Et')
  })

  it('returns to the closed page when a push lifts the closure', async () => {
    const { router, modules } = await showClosedMail()
    modules.applyPushed({ disabled: [], message: 'Posta sunucusu bakımda.' })
    // The mail view loads on first use, which takes a while on a busy machine.
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/server/mail'), { timeout: 5_000 })
  })

  it('goes home when a push keeps the closure but clears the message', async () => {
    const { router, modules } = await showClosedMail()
    modules.applyPushed({ disabled: ['/server/mail'] })
    // /home loads its view on first use, which takes a while on a busy machine.
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/home'), { timeout: 5_000 })
  })

  it('checks the list again on request', async () => {
    const { wrapper } = await showClosedMail()
    await wrapper.get('[data-test="recheck"]').trigger('click')
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('says "Modül" without a closed page', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    useModulesStore().applyPushed({ disabled: [], message: 'm' })
    const router = createAppRouter(createMemoryHistory())
    await router.push('/disabled')
    const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [pinia, router] } })
    await flushPromises()
    expect(wrapper.get('[data-test="disabled-heading"]').text()).toBe('Modül')
  })
})
