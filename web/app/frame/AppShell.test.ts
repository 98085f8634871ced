import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useConnectivityStore } from '@/shared/stores/connectivity'
import { useModulesStore } from '@/shared/stores/modules'
import { useShellStore } from '../stores/shell'
import { mountInFrame, prepareFrame, type FrameMount } from '../testing/frameHarness'
import AppShell from './AppShell.vue'
import { setViewport } from '@/shared/testing/viewport'

let frame: FrameMount

async function shell(path = '/home', width = 1280) {
  setViewport(width, 800)
  frame = await prepareFrame({ path })
  const wrapper = mountInFrame(AppShell, frame)
  await flushPromises()
  return wrapper
}

async function resize(width: number) {
  setViewport(width, 800)
  window.dispatchEvent(new Event('resize'))
  await flushPromises()
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  frame.restore()
  document.body.innerHTML = ''
})

describe('AppShell layout', () => {
  it('switches to the mobile layout at 640 px and keeps the open view', async () => {
    const wrapper = await shell('/storage/files', 700)
    expect(wrapper.find('[data-test="top-bar"]').exists()).toBe(true)
    await wrapper.get('[data-test="counter"]').trigger('click')

    await resize(600)
    expect(wrapper.find('[data-test="top-bar"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="side-rail"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="mobile-nav"]').exists()).toBe(true)
    expect(wrapper.get('[data-test="counter"]').text()).toBe('1')

    await resize(640)
    expect(wrapper.find('[data-test="mobile-nav"]').exists()).toBe(true)
  })

  it('keeps one view per path: a new query reuses it, another path gets its own', async () => {
    const wrapper = await shell('/storage/files?folder=1')
    await wrapper.get('[data-test="counter"]').trigger('click')
    await frame.router.push('/storage/files?folder=2')
    await flushPromises()
    expect(wrapper.get('[data-test="counter"]').text()).toBe('1')

    await frame.router.push('/storage/notes')
    await flushPromises()
    expect(wrapper.get('[data-test="counter"]').text()).toBe('0')
    await frame.router.push('/storage/files')
    await flushPromises()
    expect(wrapper.get('[data-test="counter"]').text()).toBe('1')
  })

  it('makes the group of the current page the active one', async () => {
    await shell('/server/mail')
    expect(useShellStore().activeParentId).toBe('server')
    await frame.router.push('/profile')
    await flushPromises()
    expect(useShellStore().activeParentId).toBe('server')
  })
})

describe('AppShell bars', () => {
  it('shows the offline bar with its explanation, and only the label on a phone', async () => {
    const wrapper = await shell()
    expect(wrapper.find('[data-test="offline-bar"]').exists()).toBe(false)
    useConnectivityStore().reportApi(false)
    await flushPromises()
    expect(wrapper.get('[data-test="offline-bar"]').text()).toBe(
      'Sunucuya ulaşılamıyor. İşlemler tamamlanmayabilir; bağlantı gelince kendiliğinden devam eder.',
    )
    await resize(500)
    expect(wrapper.get('[data-test="offline-bar"]').text()).toBe('Sunucuya ulaşılamıyor')
  })

  it('shows the web hint in a browser until it is closed, also on later starts', async () => {
    const wrapper = await shell()
    expect(wrapper.get('[data-test="web-hint"]').text()).toBe(
      'Web sürümünde dosyalar, notlar, paylaşım, sohbet ve asistan var. SSH, veritabanı, senkron ve sesli sohbet için masaüstü uygulamasını kullan.',
    )
    await wrapper.get('[data-test="web-hint-close"]').trigger('click')
    expect(wrapper.find('[data-test="web-hint"]').exists()).toBe(false)
    expect(localStorage.getItem('webhint.off')).toBe('1')

    wrapper.unmount()
    frame.restore()
    const again = await shell()
    expect(again.find('[data-test="web-hint"]').exists()).toBe(false)
  })
})

describe('AppShell gating', () => {
  it.each([
    ['with a message', 'Bakım', '/disabled?from=/server/mail'],
    ['without a message', '', '/home'],
  ])('leaves a page the service closes while it is open, %s', async (_, message, target) => {
    await shell('/server/mail')
    useModulesStore().applyPushed({ disabled: ['server'], message })
    await flushPromises()
    expect(frame.router.currentRoute.value.fullPath).toBe(target)
  })
})

describe('AppShell gating at start', () => {
  it('leaves a page that was closed before the frame appeared', async () => {
    frame = await prepareFrame({ path: '/server/mail' })
    useModulesStore().applyPushed({ disabled: ['/server/mail'], message: 'Bakım' })
    mountInFrame(AppShell, frame)
    await flushPromises()
    expect(frame.router.currentRoute.value.fullPath).toBe('/disabled?from=/server/mail')
  })
})

describe('AppShell focus', () => {
  it('puts the focus at the start of a page opened from the search, so the next Tab reaches the page', async () => {
    const wrapper = await shell('/home')
    const search = wrapper.get('[data-test="search-field"]')
    ;(search.element as HTMLInputElement).focus()
    await search.setValue('Notlar')
    await search.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(frame.router.currentRoute.value.path).toBe('/storage/notes')
    const content = wrapper.get('main').element
    expect(document.activeElement).toBe(content)
    // The page's own first control is the first that Tab reaches from there.
    const first = content.querySelector('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')
    expect(first?.getAttribute('data-test')).toBe('counter')
  })
})
