import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
vi.mock('@/services/deviceInfo', () => ({
  getDeviceInfo: async () => ({ deviceName: 'pc', platform: 'linux' }),
  deviceHeaders: async () => ({}),
}))

const { useAuthStore } = await import('@/shared/stores/auth')
const VerifyView = (await import('./VerifyView.vue')).default
const LockedView = (await import('./LockedView.vue')).default
const LoginView = (await import('./LoginView.vue')).default
const RegisterView = (await import('./RegisterView.vue')).default
const ForgotView = (await import('./ForgotView.vue')).default

const Page = defineComponent({ setup: () => () => h('div', 'page') })

async function mountAt(path: string, component: unknown, attachTo?: HTMLElement) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/verify', component: component as never },
      { path: '/locked', component: component as never },
      { path: '/login', component: component as never },
      { path: '/register', component: component as never },
      { path: '/forgot', component: component as never },
      { path: '/:any(.*)*', component: Page },
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount({ render: () => h('div', [h((component as never))]) } as never, {
    global: { plugins: [router, PrimeVue], directives: { tooltip: Tooltip } },
    attachTo,
  })
  await flushPromises()
  return { wrapper, router }
}

beforeEach(() => {
  setActivePinia(createPinia())
  sessionStorage.clear()
  api.get.mockReset()
  api.post.mockReset()
})
afterEach(() => vi.useRealTimers())

describe('VerifyView, two-factor', () => {
  it('keeps the fresh pending token of a refusal and empties the code', async () => {
    const { wrapper, router } = await mountAt('/verify?method=2fa&pending=p1', VerifyView)
    api.post.mockResolvedValueOnce({ ok: false, status: 401, error: 'Kod hatalı', body: { pendingToken: 'p2' } })
    await wrapper.find('[data-test="code"]').setValue('111 111')
    await wrapper.find('[data-test="verify-form"]').trigger('submit')
    await flushPromises()
    expect(api.post).toHaveBeenLastCalledWith('/auth/2fa/verify', expect.objectContaining({ pendingToken: 'p1', code: '111 111'.trim() }))
    expect(wrapper.find('[data-test="auth-error"]').text()).toBe('Kod hatalı')
    expect((wrapper.find('[data-test="code"]').element as HTMLInputElement).value).toBe('')

    sessionStorage.setItem('auth.returnTo', '/storage/notes')
    api.post.mockResolvedValueOnce({ ok: true, status: 200, data: { token: 't1' } })
    api.get.mockResolvedValue({ ok: true, status: 200, data: { id: 1, username: 'ayse' } })
    await wrapper.find('[data-test="code"]').setValue('222222')
    await wrapper.find('[data-test="trust-device"]').setValue(true)
    await wrapper.find('[data-test="verify-form"]').trigger('submit')
    await flushPromises()
    expect(api.post).toHaveBeenLastCalledWith('/auth/2fa/verify', expect.objectContaining({ pendingToken: 'p2', code: '222222', trustDevice: true }))
    expect(router.currentRoute.value.fullPath).toBe('/storage/notes')
  })

  it('asks for a code, and for a new sign-in without a pending token', async () => {
    const { wrapper } = await mountAt('/verify?method=2fa', VerifyView)
    await wrapper.find('[data-test="verify-form"]').trigger('submit')
    expect(wrapper.find('[data-test="auth-error"]').text()).toBe('Doğrulama kodu gerekli')
    await wrapper.find('[data-test="code"]').setValue('123456')
    await wrapper.find('[data-test="verify-form"]').trigger('submit')
    expect(wrapper.find('[data-test="auth-error"]').text()).toBe('Oturum süresi doldu, tekrar giriş yap')
    expect(api.post).not.toHaveBeenCalled()
  })
})

describe('VerifyView, e-mail code', () => {
  it('empties a refused code and takes no more characters than a code has', async () => {
    const { wrapper } = await mountAt('/verify?method=email&userId=7&email=a***@b.com', VerifyView)
    const field = wrapper.find('[data-test="code"]')
    expect(field.attributes('maxlength')).toBe('6')
    api.post.mockResolvedValueOnce({ ok: false, status: 400, error: 'Kod hatalı' })
    await field.setValue('123456')
    await wrapper.find('[data-test="verify-form"]').trigger('submit')
    await flushPromises()
    expect(api.post).toHaveBeenLastCalledWith('/auth/verify-email', expect.objectContaining({ userId: 7, code: '123456' }), expect.anything())
    expect(wrapper.find('[data-test="auth-error"]').text()).toBe('Kod hatalı')
    expect((field.element as HTMLInputElement).value).toBe('')
  })

  it('takes a recovery code (XXXXX-XXXXX) for two-factor', async () => {
    const { wrapper } = await mountAt('/verify?method=2fa&pending=p1', VerifyView)
    expect(wrapper.find('[data-test="code"]').attributes('maxlength')).toBe('11')
  })
})

describe('LoginView', () => {
  it('opens the verification screen for a two-factor answer', async () => {
    const { wrapper, router } = await mountAt('/login', LoginView)
    await wrapper.find('[data-test="login-form"]').trigger('submit')
    expect(wrapper.find('[data-test="auth-error"]').text()).toBe('Kullanıcı adı ve şifre gerekli')
    api.post.mockResolvedValue({ ok: true, status: 200, data: { requiresTwoFactor: true, pendingToken: 'p1' } })
    await wrapper.find('[data-test="username"]').setValue('ayse')
    await wrapper.find('[data-test="password"]').setValue('parola')
    await wrapper.find('[data-test="login-form"]').trigger('submit')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/verify?method=2fa&pending=p1')
  })
})

describe('the account screens', () => {
  it.each([
    ['a wrong password', '/login', LoginView, { username: 'ayse', password: 'yanlış' }, 'password'],
    ['a sign-in without a user name', '/login', LoginView, { password: 'parola' }, 'username'],
    ['a wrong e-mail code', '/verify?method=email&userId=7', VerifyView, { code: '123456' }, 'code'],
    ['a wrong app code', '/verify?method=2fa&pending=p1', VerifyView, { code: '123456' }, 'code'],
  ])('after %s the focus goes back to the field to correct', async (_case, path, view, typed, corrected) => {
    const { wrapper } = await mountAt(path, view, document.body)
    api.post.mockResolvedValue({ ok: false, status: 401, error: 'Reddedildi' })
    for (const [name, value] of Object.entries(typed)) await wrapper.find(`[data-test="${name}"]`).setValue(value)
    // The click on the button took the focus.
    ;(wrapper.find('[data-test="submit"]').element as HTMLElement).focus()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect([wrapper.find('[data-test="auth-error"]').exists(), (document.activeElement as HTMLElement | null)?.dataset.test]).toEqual([true, corrected])
    wrapper.unmount()
  })

  it.each([
    ['/login', LoginView, 'username'],
    ['/register', RegisterView, 'username'],
    ['/forgot', ForgotView, 'email'],
  ])('%s opens with the focus in its first field', async (path, view, field) => {
    const { wrapper } = await mountAt(path, view, document.body)
    expect((document.activeElement as HTMLElement | null)?.dataset.test).toBe(field)
    wrapper.unmount()
  })
})

describe('LockedView', () => {
  it('gives way to the return path when nothing is locked', async () => {
    sessionStorage.setItem('auth.returnTo', '/tools/net')
    const { router } = await mountAt('/locked', LockedView)
    expect(router.currentRoute.value.fullPath).toBe('/tools/net')
  })

  it('checks every 20 seconds and opens the return path once the lock lifts', async () => {
    vi.useFakeTimers()
    const auth = useAuthStore()
    auth.token = 't1'
    auth.setLocked('session_frozen')
    api.get.mockResolvedValue({ ok: false, status: 401, error: 'Unauthorized', authReason: 'session_frozen' })
    const { wrapper, router } = await mountAt('/locked', LockedView)
    expect(wrapper.find('[data-test="locked-text"]').text()).toContain('Profil → Cihazlarım')

    await vi.advanceTimersByTimeAsync(19_999)
    expect(api.get).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(api.get).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.path).toBe('/locked')

    api.get.mockResolvedValue({ ok: true, status: 200, data: { id: 1, username: 'ayse' } })
    await wrapper.find('[data-test="retry"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('a plain 401 on a check signs out and leaves for the sign-in screen', async () => {
    const auth = useAuthStore()
    auth.token = 't1'
    auth.setLocked('session_frozen')
    api.get.mockResolvedValue({ ok: false, status: 401, error: 'Unauthorized' })
    const { wrapper, router } = await mountAt('/locked', LockedView)
    await wrapper.find('[data-test="retry"]').trigger('click')
    await flushPromises()
    expect(auth.isAuthenticated).toBe(false)
    expect(router.currentRoute.value.path).toBe('/login')
  })
})
