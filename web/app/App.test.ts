import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import App from './App.vue'
import { useConnectivityStore } from '@/shared/stores/connectivity'
import { joinKeptWork, keptWorkOf } from '@/shared/keptWork'
import { mountInFrame, prepareFrame, type FrameMount } from './testing/frameHarness'

let frame: FrameMount

async function app(options: { path?: string; signedIn?: boolean } = {}) {
  frame = await prepareFrame(options)
  const wrapper = mountInFrame(App, frame)
  await flushPromises()
  return wrapper
}

function unauthorized(reason?: string) {
  window.dispatchEvent(new CustomEvent('auth:401', { detail: reason === undefined ? {} : { reason } }))
}

afterEach(() => {
  frame.restore()
  document.body.innerHTML = ''
})

describe('App', () => {
  it('starts the page services and shows the frame, or an auth screen without it', async () => {
    const wrapper = await app({ signedIn: true })
    const { auth, downloads, notifications, notes } = frame.services
    expect(auth.init).toHaveBeenCalled()
    expect(downloads.hydrate).toHaveBeenCalled()
    expect(notifications.hydrate).toHaveBeenCalled()
    expect(auth.startSessionServices).toHaveBeenCalled()
    expect(notes.trackVisit).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-test="app-shell"]').exists()).toBe(true)

    await frame.router.push('/login')
    await flushPromises()
    expect(wrapper.find('[data-test="app-shell"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="counter"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('passes the service reachability to the connectivity store', async () => {
    const wrapper = await app()
    window.dispatchEvent(new CustomEvent('api:reach', { detail: false }))
    expect(useConnectivityStore().apiOk).toBe(false)
    window.dispatchEvent(new CustomEvent('api:reach', { detail: true }))
    expect(useConnectivityStore().apiOk).toBe(true)
    wrapper.unmount()
  })

  it('locks a frozen session and opens /locked once', async () => {
    const wrapper = await app({ signedIn: true })
    unauthorized('account_frozen')
    await flushPromises()
    expect(frame.services.auth.setLocked).toHaveBeenCalledWith('account_frozen')
    expect(frame.router.currentRoute.value.path).toBe('/locked')

    const before = frame.router.currentRoute.value
    unauthorized('session_frozen')
    await flushPromises()
    expect(frame.router.currentRoute.value).toBe(before)
    wrapper.unmount()
  })

  it('signs out for any other rejection (the sign-out loads the page anew), keeping unsent text for the account first', async () => {
    localStorage.clear()
    const leave = joinKeptWork(() => [{ kind: 'chat', label: 'Sohbet: ece', preview: 'yarın', data: { friendId: 2, text: 'yarın' } }])
    const wrapper = await app({ signedIn: true, path: '/storage/files' })
    unauthorized()
    await flushPromises()
    leave()
    expect(frame.services.auth.logout).toHaveBeenCalled()
    expect(keptWorkOf(1).map((item) => item.label)).toEqual(['Sohbet: ece'])
    wrapper.unmount()

    // The account signed in again is offered it back.
    const again = await app({ signedIn: true, path: '/storage/files' })
    await vi.waitFor(() => expect(document.querySelector('[data-test="kept-item"]')?.textContent).toContain('Sohbet: ece'))
    again.unmount()
  })

  it('keeps the typed work once and signs out once when several requests are refused at once', async () => {
    localStorage.clear()
    const leave = joinKeptWork(() => [{ kind: 'chat', label: 'Sohbet: ece', preview: 'yarın 10da buluşalım', data: { friendId: 2, text: 'yarın 10da buluşalım' } }])
    const wrapper = await app({ signedIn: true, path: '/storage/files' })
    // As the real sign-out does, the token still counts while the open sessions end.
    let sessionsEnded = () => {}
    frame.services.auth.logout.mockImplementation(() => new Promise<void>((resolve) => (sessionsEnded = resolve)))
    unauthorized()
    unauthorized()
    unauthorized()
    await flushPromises()
    // A refusal of a request made meanwhile joins the same sign-out.
    unauthorized()
    await flushPromises()
    sessionsEnded()
    await flushPromises()
    leave()
    expect(keptWorkOf(1).map((item) => item.preview)).toEqual(['yarın 10da buluşalım'])
    expect(frame.services.auth.logout).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('ignores a rejection while nobody is signed in', async () => {
    const wrapper = await app({ path: '/storage/files' })
    unauthorized('account_frozen')
    await flushPromises()
    expect(frame.services.auth.setLocked).not.toHaveBeenCalled()
    expect(frame.services.auth.logout).not.toHaveBeenCalled()
    expect(frame.router.currentRoute.value.path).toBe('/storage/files')
    wrapper.unmount()
  })

  it('reports leaving the page when signed in', async () => {
    const wrapper = await app({ signedIn: true })
    window.dispatchEvent(new Event('beforeunload'))
    expect(frame.services.notes.trackLeave).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    window.dispatchEvent(new Event('beforeunload'))
    expect(frame.services.notes.trackLeave).toHaveBeenCalledTimes(1)
  })
})
