import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, withDirectives } from 'vue'
import { vDismiss } from '@/shared/ui/dismiss'
import { pressEscape } from '@/shared/testing/keys'
import { useConnectivityStore } from '@/shared/stores/connectivity'
import { useJobsStore } from '@/shared/stores/jobs'
import { useModulesStore } from '@/shared/stores/modules'
import { useShellStore } from '../stores/shell'
import { mountInFrame, prepareFrame, type FrameMount } from '../testing/frameHarness'
import MobileNav from './MobileNav.vue'
import SideRail from './SideRail.vue'
import TopBar from './TopBar.vue'

let frame: FrameMount

afterEach(() => {
  frame.restore()
  document.body.innerHTML = ''
})

async function mountWith(component: typeof TopBar, options: { path?: string; signedIn?: boolean } = {}) {
  frame = await prepareFrame(options)
  const wrapper = mountInFrame(component, frame)
  await flushPromises()
  return wrapper
}

describe('TopBar', () => {
  it('shows the visible groups and opens a group at its first visible item', async () => {
    const wrapper = await mountWith(TopBar)
    useModulesStore().applyPushed({ disabled: ['/storage/files'] })
    await flushPromises()
    const groups = wrapper.findAll('[data-test="group-button"]')
    // A browser: the tools group has no item left; SSH, Database and Redis are hidden.
    expect(groups.map((button) => button.attributes('aria-label'))).toEqual([
      'Ana Sayfa',
      'Paylaşım',
      'Depolama',
      'Sunucu',
      'Medya',
      'Community',
      'Game Manager',
    ])
    await groups[2].trigger('click')
    await flushPromises()
    expect(useShellStore().activeParentId).toBe('storage')
    expect(frame.router.currentRoute.value.path).toBe('/storage/shared')
    expect(groups[2].classes()).toContain('icon-btn--active')
  })

  it.each([
    [false, 'Çevrimdışı', 'Sunucuya ulaşılamıyor'],
    [true, 'Canlı bağlantı yok', 'Canlı bağlantı yok'],
  ])('shows the connectivity chip (service reached: %s)', async (reached, text, title) => {
    const wrapper = await mountWith(TopBar)
    useConnectivityStore().reportApi(reached)
    await flushPromises()
    const chip = wrapper.get('[data-test="connectivity-chip"]')
    expect(chip.text()).toBe(text)
    expect(chip.attributes('title')).toBe(title)
    useConnectivityStore().setHub(true)
    await flushPromises()
    expect(wrapper.find('[data-test="connectivity-chip"]').exists()).toBe(false)
  })

  it('opens the downloads popover when a download starts, and again after it was closed', async () => {
    const wrapper = await mountWith(TopBar, { signedIn: true })
    const { services } = frame
    await wrapper.get('[data-test="friends-button"]').trigger('click')

    services.downloads.panelOpen = true
    await flushPromises()
    expect(wrapper.findAll('[data-test^="popover-"]').map((p) => p.attributes('data-test'))).toEqual([
      'popover-downloads',
      'popover-backdrop',
    ])
    expect(services.friends.panelOpen).toBe(false)
    expect(services.downloads.markSeen).toHaveBeenCalledTimes(1)

    await wrapper.get('[data-test="popover-backdrop"]').trigger('click')
    expect(services.downloads.panelOpen).toBe(false)
    services.downloads.panelOpen = true
    await flushPromises()
    expect(wrapper.find('[data-test="popover-downloads"]').exists()).toBe(true)
  })

  it('keeps one popover open at a time and marks what it shows as seen', async () => {
    const wrapper = await mountWith(TopBar, { signedIn: true })
    const { services } = frame
    expect(wrapper.get('[data-test="downloads-button"]').text()).toBe('3')

    await wrapper.get('[data-test="downloads-button"]').trigger('click')
    expect(services.downloads.markSeen).toHaveBeenCalled()
    await wrapper.get('[data-test="notifications-button"]').trigger('click')
    expect(wrapper.find('[data-test="popover-downloads"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="popover-notifications"]').exists()).toBe(true)
    expect(services.notifications.markAllRead).toHaveBeenCalled()

    await wrapper.get('[data-test="friends-button"]').trigger('click')
    expect(services.friends.panelOpen).toBe(true)
    expect(wrapper.findAll('[data-test^="popover-"]').map((p) => p.attributes('data-test'))).toEqual([
      'popover-friends',
      'popover-backdrop',
    ])

    await wrapper.get('[data-test="popover-backdrop"]').trigger('click')
    expect(wrapper.find('[data-test="popover-friends"]').exists()).toBe(false)
    expect(services.friends.panelOpen).toBe(false)
  })

  it('opens the friends drawer when a feature opens a chat', async () => {
    const wrapper = await mountWith(TopBar, { signedIn: true })
    frame.services.friends.panelOpen = true
    await flushPromises()
    expect(wrapper.find('[data-test="popover-friends"]').exists()).toBe(true)
  })

  it('closes the notifications popover when its panel navigates', async () => {
    const wrapper = await mountWith(TopBar)
    await wrapper.get('[data-test="notifications-button"]').trigger('click')
    await wrapper.get('[data-test="notifications-panel"]').trigger('click')
    expect(wrapper.find('[data-test="popover-notifications"]').exists()).toBe(false)
  })

  it('offers sign-in when signed out, and the user with sign-out when signed in (the sign-out itself loads the page anew)', async () => {
    const signedOut = await mountWith(TopBar)
    expect(signedOut.find('[data-test="friends-button"]').exists()).toBe(false)
    await signedOut.get('[data-test="sign-in"]').trigger('click')
    await flushPromises()
    expect(frame.router.currentRoute.value.path).toBe('/login')
    signedOut.unmount()
    frame.restore()

    const signedIn = await mountWith(TopBar, { signedIn: true, path: '/storage/files' })
    expect(signedIn.get('[data-test="profile-button"]').text()).toBe('ayse')
    await signedIn.get('[data-test="sign-out"]').trigger('click')
    await flushPromises()
    expect(frame.services.auth.logout).toHaveBeenCalled()
    signedIn.unmount()
  })

  it('offers the desktop app on the web instead of a quit button', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const wrapper = await mountWith(TopBar)
    expect(wrapper.find('[data-test="quit"]').exists()).toBe(false)
    const link = wrapper.get('[data-test="get-app"]')
    expect(link.text()).toBe('Uygulamayı indir')
    expect(link.attributes('title')).toBe('Tam deneyim (SSH, veritabanı, senkron, sesli sohbet) masaüstü uygulamasında')
    await link.trigger('click')
    expect(open).toHaveBeenCalledWith(link.attributes('href'), '_blank', 'noopener,noreferrer')
  })
})

describe('the Ctrl+K shortcut', () => {
  const ctrlK = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }))

  it('focuses the search, but leaves the keys to an open dialog', async () => {
    const wrapper = await mountWith(TopBar)
    const search = wrapper.get('.search__field').element
    const close = vi.fn()
    const dialog = mount(defineComponent({ render: () => withDirectives(h('div', { class: 'overlay' }, [h('input', { 'data-test': 'typed' })]), [[vDismiss, close]]) }), {
      attachTo: document.body,
    })
    const typed = dialog.get('[data-test=typed]').element
    expect(document.activeElement).toBe(typed)
    ctrlK()
    expect(document.activeElement).toBe(typed)
    dialog.unmount()

    ctrlK()
    expect(document.activeElement).toBe(search)
    // The Escape that leaves the search is the search's: it closes no dialog or popover besides.
    const other = mount(defineComponent({ render: () => withDirectives(h('div', { class: 'popover' }), [[vDismiss, close, '', { outside: true }]]) }), {
      attachTo: document.body,
    })
    pressEscape(search)
    expect(close).not.toHaveBeenCalled()
    other.unmount()
  })
})

describe('SideRail', () => {
  it('shows the items of the active group and marks the current one', async () => {
    const wrapper = await mountWith(SideRail, { path: '/storage/notes' })
    useShellStore().selectParent('storage')
    await flushPromises()
    const items = wrapper.findAll('[data-test="rail-item"]')
    expect(items.map((item) => item.attributes('aria-label'))).toEqual(['Dosya Yöneticisi', 'Benimle Paylaşılanlar', 'Notlarım'])
    expect(items[2].classes()).toContain('icon-btn--active')
  })

  it('shows one chip per page of running jobs, spinning without full progress', async () => {
    const wrapper = await mountWith(SideRail)
    const jobs = useJobsStore()
    const cancel = vi.fn()
    jobs.start({ id: 'a', label: 'prod', path: '/server/ssh', icon: 'pi pi-code', progress: 0.5, cancel })
    jobs.start({ id: 'b', label: 'test', path: '/server/ssh', icon: 'pi pi-code' })
    jobs.start({ id: 'c', label: 'yedek.zip', path: '/tools/archive', icon: 'pi pi-box', progress: 0.333 })
    await flushPromises()

    const chips = wrapper.findAll('[data-test="job-chip"]')
    expect(chips).toHaveLength(2)
    expect(chips[0].get('button').attributes('aria-label')).toBe('2 iş: prod, test')
    expect(chips[0].get('[data-test="job-count"]').text()).toBe('2')
    expect(chips[0].get('svg').classes()).toContain('ring--spinning')
    expect(chips[0].get('[data-test="job-cancel"]').attributes('title')).toBe('Hepsini kapat')
    expect(chips[1].get('svg').attributes('data-percent')).toBe('33')
    expect(chips[1].find('[data-test="job-cancel"]').exists()).toBe(false)

    await chips[0].get('[data-test="job-cancel"]').trigger('click')
    await flushPromises()
    expect(cancel).toHaveBeenCalled()
    expect(wrapper.findAll('[data-test="job-chip"]')).toHaveLength(1)

    await wrapper.get('[data-test="job-chip"] button').trigger('click')
    await flushPromises()
    expect(frame.router.currentRoute.value.path).toBe('/tools/archive')
  })

  it('draws an idle session still, without an arc, and turns it while a call runs', async () => {
    const wrapper = await mountWith(SideRail)
    const jobs = useJobsStore()
    jobs.start({ id: 'mail', label: 'Mail: ayse@example.com', path: '/server/mail', icon: 'pi pi-envelope', session: true })
    await flushPromises()
    const ring = () => wrapper.get('[data-test="job-chip"] svg')
    expect(ring().classes()).toEqual(expect.arrayContaining(['ring--still']))
    expect(ring().classes()).not.toContain('ring--spinning')
    expect(ring().find('.ring__arc').exists()).toBe(false)

    jobs.setCallsRunning('mail', true)
    await flushPromises()
    expect(ring().classes()).toContain('ring--spinning')
    expect(ring().find('.ring__arc').exists()).toBe(true)
  })
})

describe('MobileNav', () => {
  it('closing the sheet after chatting marks the friends panel closed', async () => {
    const wrapper = await mountWith(MobileNav, { signedIn: true })
    await wrapper.get('[data-test="tab-friends"]').trigger('click')
    expect(frame.services.friends.panelOpen).toBe(true)
    expect(wrapper.find('[data-test="friends-panel"]').exists()).toBe(true)

    await wrapper.get('[data-test="sheet-backdrop"]').trigger('click')
    expect(wrapper.find('[data-test="sheet"]').exists()).toBe(false)
    expect(frame.services.friends.panelOpen).toBe(false)
  })

  it('opens the downloads sheet when a download starts and clears the request when it closes', async () => {
    const wrapper = await mountWith(MobileNav, { signedIn: true })
    frame.services.downloads.panelOpen = true
    await flushPromises()
    expect(wrapper.get('[data-test="sheet"]').text()).toContain('İndirilenler')
    expect(frame.services.downloads.markSeen).toHaveBeenCalled()

    await wrapper.get('[data-test="sheet-backdrop"]').trigger('click')
    await flushPromises()
    expect(frame.services.downloads.panelOpen).toBe(false)
  })

  it('switching the sheet away from friends marks the panel closed too', async () => {
    const wrapper = await mountWith(MobileNav, { signedIn: true })
    await wrapper.get('[data-test="tab-friends"]').trigger('click')
    await wrapper.get('[data-test="tab-downloads"]').trigger('click')
    expect(frame.services.friends.panelOpen).toBe(false)
    expect(frame.services.downloads.markSeen).toHaveBeenCalled()
    expect(wrapper.get('[data-test="sheet"]').text()).toContain('İndirilenler')
  })

  it('lists the categories with the active group open and opens a chosen page', async () => {
    const wrapper = await mountWith(MobileNav, { path: '/storage/notes', signedIn: true })
    useShellStore().selectParent('storage')
    await wrapper.get('[data-test="tab-more"]').trigger('click')
    const sheet = wrapper.get('[data-test="sheet"]')
    expect(sheet.text()).toContain('Kategoriler')
    expect(sheet.text()).toContain('Profilim (ayse)')
    expect(wrapper.findAll('[data-test="sheet-item"]').map((item) => item.text())).toEqual([
      'Dosya Yöneticisi',
      'Benimle Paylaşılanlar',
      'Notlarım',
    ])
    expect(wrapper.findAll('[data-test="sheet-item"]')[2].classes()).toContain('sheet__item--active')

    const heads = wrapper.findAll('[data-test="sheet-group"]')
    await heads[2].trigger('click')
    expect(wrapper.findAll('[data-test="sheet-item"]')).toHaveLength(0)
    await heads[1].trigger('click')
    await wrapper.get('[data-test="sheet-item"]').trigger('click')
    await flushPromises()
    expect(frame.router.currentRoute.value.path).toBe('/sharing/files')
    expect(useShellStore().activeParentId).toBe('sharing')
    expect(wrapper.find('[data-test="sheet"]').exists()).toBe(false)
  })
})
