import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

type Deps = { ok: boolean; missing: string[]; distro: string; install_cmd: string | null; can_install: boolean }

async function notice(deps: Deps, mode: 'inline' | 'dialog' = 'inline', attachTo?: HTMLElement) {
  vi.stubGlobal('fetch', vi.fn<typeof fetch>().mockResolvedValue(new Response(JSON.stringify(deps))))
  const { useSysDeps } = await import('./useSysDeps')
  await useSysDeps().check()
  const { default: SysDepsNotice } = await import('./SysDepsNotice.vue')
  const wrapper = mount(SysDepsNotice, { props: { mode }, attachTo })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.resetModules()
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
})

describe('SysDepsNotice', () => {
  it('draws nothing while the components are present', async () => {
    const wrapper = await notice({ ok: true, missing: [], distro: 'debian', install_cmd: null, can_install: false })
    expect(wrapper.find('[data-test="sysdeps-notice"]').exists()).toBe(false)
  })

  it('offers the one-click install, and "Daha sonra" in dialog mode', async () => {
    const wrapper = await notice({ ok: false, missing: ['gst-libav'], distro: 'debian', install_cmd: 'x', can_install: true }, 'dialog')
    expect(wrapper.text()).toContain('Video/ses oynatma için sistem bileşenleri eksik')
    expect(wrapper.get('[data-test="sysdeps-install"]').text()).toBe('Şimdi Kur')
    expect(wrapper.text()).toContain('Daha sonra')
    expect(wrapper.text()).not.toContain('Terminalde')
  })

  it.each([
    ['sudo apt install gstreamer1.0-libav', 'Otomatik kurulum bu sistemde yapılamıyor. Terminalde çalıştır:sudo apt install gstreamer1.0-libav'],
    [null, 'Dağıtımın tanınamadı. Paket yöneticinden gstreamer plugins-good / plugins-bad / libav kur.'],
  ])('tells how to install by hand (command %j)', async (command, manual) => {
    const wrapper = await notice({ ok: false, missing: ['gst-libav'], distro: 'x', install_cmd: command, can_install: false })
    expect(wrapper.find('[data-test="sysdeps-install"]').exists()).toBe(false)
    expect(wrapper.get('.sysdeps__manual').text()).toBe(manual)
  })

  it('as a dialog closes like the others, on Escape ("Daha sonra"), but not while installing; inline it takes no Escape', async () => {
    const missing = { ok: false, missing: ['gst-libav'], distro: 'debian', install_cmd: 'x', can_install: true }
    const { pressEscape } = await import('@/shared/testing/keys')
    const inline = await notice(missing, 'inline', document.body)
    const { useSysDeps } = await import('./useSysDeps')
    const { dialogOpen } = await import('./dismiss')
    expect(dialogOpen()).toBe(false)
    inline.unmount()

    const dialog = await notice(missing, 'dialog', document.body)
    const { status } = useSysDeps()
    let fail: (reason: Error) => void = () => {}
    vi.stubGlobal('fetch', vi.fn<typeof fetch>(() => new Promise((_, reject) => (fail = reject))))
    await dialog.get('[data-test="sysdeps-install"]').trigger('click')
    expect(status.installing).toBe(true)
    pressEscape()
    expect(status.dismissed).toBe(false)
    fail(new Error('iptal'))
    await flushPromises()
    expect(status.installing).toBe(false)
    pressEscape()
    expect(status.dismissed).toBe(true)
    dialog.unmount()
  })
})
