import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const copyText = vi.hoisted(() => vi.fn())
vi.mock('@/shared/text/copyText', () => ({ copyText }))

const { useAuthStore } = await import('@/shared/stores/auth')
const TwoFactorCard = (await import('./TwoFactorCard.vue')).default
const DevicesPanel = (await import('./DevicesPanel.vue')).default
const ProfileView = (await import('./ProfileView.vue')).default
const PublicProfileView = (await import('./PublicProfileView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (status: number, error = '') => ({ ok: false, status, error })

// Answers GET requests by path (without the query).
function serving(routes: Record<string, unknown>) {
  api.get.mockImplementation(async (path: string) => routes[path.split('?')[0]] ?? fail(404, 'yok'))
}

async function mountAt(path: string, component: unknown) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/profile/:username', component: component as never },
      { path: '/:any(.*)*', component: component as never },
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount({ render: () => h('div', [h(component as never)]) } as never, {
    global: { plugins: [router, PrimeVue], directives: { tooltip: Tooltip } },
  })
  await flushPromises()
  return { wrapper, router }
}

const ME = { id: 1, username: 'ayse', email: 'a@x', bio: 'merhaba', twoFactorEnabled: false }

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  copyText.mockReset().mockResolvedValue(true)
})

describe('TwoFactorCard', () => {
  it('shows itself off without a flash when the service lacks the feature', async () => {
    serving({ '/auth/2fa': fail(404, 'Not Found') })
    const { wrapper } = await mountAt('/profile', TwoFactorCard)
    const card = wrapper.findComponent(TwoFactorCard)
    expect(card.find('[data-test="tfa-state"]').text()).toBe('kapalı')
    expect(card.find('[data-test="tfa-start"]').exists()).toBe(true)
    expect(card.emitted('flash')).toBeUndefined()
  })

  it('draws the QR locally, sends a spaced code compacted, and copies secrets as sensitive', async () => {
    serving({ '/auth/2fa': ok({ enabled: false, recoveryCodesLeft: 0 }), '/auth/me': ok(ME) })
    api.post.mockImplementation(async (path: string) =>
      path === '/auth/2fa/setup'
        ? ok({ secret: 'JBSWY3DPEHPK3PXP', otpauthUrl: 'otpauth://totp/Trevix:ayse?secret=JBSWY3DPEHPK3PXP', issuer: 'Trevix', account: 'ayse' })
        : ok({ recoveryCodes: ['AAAAA-BBBBB', 'CCCCC-DDDDD'] }),
    )
    const { wrapper } = await mountAt('/profile', TwoFactorCard)
    await wrapper.find('[data-test="tfa-start"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="tfa-qr"]').attributes('src')).toMatch(/^data:image\/gif;base64,/)

    await wrapper.find('[data-test="tfa-copy-secret"]').trigger('click')
    expect(copyText).toHaveBeenLastCalledWith('JBSWY3DPEHPK3PXP', { sensitive: true })

    await wrapper.find('[data-test="tfa-code"]').setValue('123 45')
    await wrapper.find('[data-test="tfa-confirm"]').trigger('click')
    expect(wrapper.findComponent(TwoFactorCard).emitted('flash')!.at(-1)).toEqual(['err', 'Uygulamadaki 6 haneli kodu gir'])
    await wrapper.find('[data-test="tfa-code"]').setValue('123 456')
    await wrapper.find('[data-test="tfa-confirm"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenLastCalledWith('/auth/2fa/enable', { code: '123456' })

    await wrapper.find('[data-test="tfa-copy-codes"]').trigger('click')
    expect(copyText).toHaveBeenLastCalledWith('AAAAA-BBBBB\nCCCCC-DDDDD', { sensitive: true })
    expect(wrapper.find('[data-test="tfa-done"]').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['turning it off', 'tfa-off', 'tfa-disable-dialog', ['tfa-disable-password', 'tfa-disable-code'], 'tfa-disable-confirm'],
    ['renewing the recovery codes', 'tfa-renew', 'tfa-renew-dialog', ['tfa-renew-code'], 'tfa-renew-confirm'],
  ])('says a wrong code in the dialog when %s, and keeps the dialog open', async (_what, open, dialog, fields, confirm) => {
    serving({ '/auth/2fa': ok({ enabled: true, recoveryCodesLeft: 8 }), '/auth/me': ok({ ...ME, twoFactorEnabled: true }) })
    api.post.mockResolvedValue(fail(400, 'Kod hatalı'))
    const { wrapper } = await mountAt('/profile', TwoFactorCard)
    await wrapper.find(`[data-test="${open}"]`).trigger('click')
    await wrapper.find(`[data-test="${confirm}"]`).trigger('click')
    expect(wrapper.find(`[data-test="${dialog}"] [data-test="tfa-dialog-error"]`).text()).toMatch(/gir|gerekli/)
    for (const field of fields) await wrapper.find(`[data-test="${field}"]`).setValue('123456')
    await wrapper.find(`[data-test="${confirm}"]`).trigger('click')
    await flushPromises()
    expect(wrapper.find(`[data-test="${dialog}"] [data-test="tfa-dialog-error"]`).text()).toBe('Kod hatalı')
    expect(wrapper.findComponent(TwoFactorCard).emitted('flash')).toBeUndefined()
  })
})

describe('DevicesPanel', () => {
  const current = { id: 1, deviceName: 'Bu PC', platform: 'linux', isCurrent: true }
  const frozen = { id: 2, deviceName: 'Telefon', platform: 'tv', isFrozen: true, userAgent: 'x'.repeat(60) }

  it('offers no "sign out all others" with only this device', async () => {
    serving({ '/auth/sessions': ok([current]) })
    const { wrapper } = await mountAt('/profile', DevicesPanel)
    expect(wrapper.find('[data-test="devices-revoke-others"]').exists()).toBe(false)
    expect(wrapper.text()).toContain('Kendi oturumun dondurulamaz')
  })

  it('unfreezes at once, asks before freezing, and flashes the 404 text', async () => {
    serving({ '/auth/sessions': ok([current, frozen]) })
    api.post.mockResolvedValue(ok())
    const { wrapper } = await mountAt('/profile', DevicesPanel)
    expect(wrapper.text()).toContain('tv')
    expect(wrapper.text()).toContain(`${'x'.repeat(40)}…`)

    await wrapper.find('[data-test="device-unfreeze"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/auth/sessions/2/unfreeze')
    expect(wrapper.findComponent(DevicesPanel).emitted('flash')!.at(-1)).toEqual(['ok', 'Cihaz çözüldü'])

    await wrapper.find('[data-test="devices-revoke-others"]').trigger('click')
    expect(wrapper.find('.dialog-box__message').text()).toBe('1 cihazın oturumu kapatılacak; bu cihaz açık kalır.')
    expect(api.post).toHaveBeenCalledTimes(1)
    await wrapper.find('[data-test="confirm"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenLastCalledWith('/auth/sessions/revoke-others')

    serving({ '/auth/sessions': fail(404, 'Not Found') })
    await wrapper.find('[data-test="devices-reload"]').trigger('click')
    await flushPromises()
    expect(wrapper.findComponent(DevicesPanel).emitted('flash')!.at(-1)).toEqual(['err', 'Cihaz listesi henüz sunucuda etkin değil'])
  })
})

describe('ProfileView', () => {
  it('keeps save and revert off for an unchanged form and refuses a short name before any request', async () => {
    useAuthStore().token = 't1'
    serving({ '/auth/me': ok(ME), '/auth/2fa': ok({ enabled: false }) })
    const { wrapper } = await mountAt('/profile', ProfileView)
    expect(wrapper.find('[data-test="save"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-test="revert"]').attributes('disabled')).toBeDefined()

    await wrapper.find('[data-test="form-username"]').setValue('  ab ')
    await wrapper.find('[data-test="save"]').trigger('click')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Kullanıcı adı en az 3 karakter')
    expect(api.put).not.toHaveBeenCalled()
  })
})

describe('ProfileView keeps what the user typed in "Hakkımda"', () => {
  const bio = (wrapper: { find: (s: string) => { element: Element } }) => (wrapper.find('[data-test="form-bio"]').element as HTMLTextAreaElement).value

  it('through a new avatar, and an unedited field follows the reload', async () => {
    useAuthStore().token = 't1'
    serving({ '/auth/me': ok(ME), '/auth/2fa': ok({ enabled: false }) })
    const { wrapper } = await mountAt('/profile', ProfileView)
    await wrapper.find('[data-test="form-bio"]').setValue('yeni tanıtım')
    serving({ '/auth/me': ok({ ...ME, username: 'ayse2', avatarFileId: 'f1' }), '/auth/2fa': ok({ enabled: false }) })
    api.upload.mockResolvedValue(ok({ avatarFileId: 'f1' }))
    const input = wrapper.find('[data-test="avatar-input"]')
    Object.defineProperty(input.element, 'files', { value: [new File(['x'], 'a.png', { type: 'image/png' })], configurable: true })
    await input.trigger('change')
    await flushPromises()
    expect(api.upload).toHaveBeenCalled()
    expect(bio(wrapper)).toBe('yeni tanıtım')
    expect((wrapper.find('[data-test="form-username"]').element as HTMLInputElement).value).toBe('ayse2')

    await wrapper.find('[data-test="revert"]').trigger('click')
    await flushPromises()
    expect(bio(wrapper)).toBe('merhaba')
  })

  it('through a 2FA change, and a save refills what it saved', async () => {
    useAuthStore().token = 't1'
    serving({ '/auth/me': ok(ME), '/auth/2fa': ok({ enabled: false }) })
    const { wrapper } = await mountAt('/profile', ProfileView)
    await wrapper.find('[data-test="form-bio"]').setValue('  kısa  ')
    await wrapper.find('[data-test="tab-security"]').trigger('click')
    wrapper.findComponent(TwoFactorCard).vm.$emit('changed')
    await flushPromises()
    await wrapper.find('[data-test="tab-profile"]').trigger('click')
    expect(bio(wrapper)).toBe('  kısa  ')

    api.put.mockResolvedValue(ok())
    serving({ '/auth/me': ok({ ...ME, bio: 'kısa' }), '/auth/2fa': ok({ enabled: false }) })
    await wrapper.find('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(api.put).toHaveBeenCalledWith('/auth/profile', expect.objectContaining({ bio: 'kısa' }))
    expect(bio(wrapper)).toBe('kısa')
  })
})

describe('PublicProfileView', () => {
  it('offers editing on the own profile in other letter case, and no friend actions without the friends store', async () => {
    const auth = useAuthStore()
    auth.token = 't1'
    auth.user = { id: 1, username: 'ayse', isAdmin: false, badge: 'none' }
    serving({ '/auth/profile/AYSE': ok({ id: 1, username: 'ayse' }), '/auth/profile/mehmet': ok({ id: 2, username: 'mehmet' }) })
    const own = await mountAt('/profile/AYSE', PublicProfileView)
    expect(own.wrapper.find('[data-test="edit-own'.concat('"]')).exists()).toBe(true)

    const other = await mountAt('/profile/mehmet', PublicProfileView)
    expect(other.wrapper.find('[data-test="public-name"]').text()).toBe('mehmet')
    expect(other.wrapper.find('.public-profile__actions').text()).toBe('')
  })

  it('says a missing profile is missing or private', async () => {
    serving({})
    const { wrapper } = await mountAt('/profile/kimse', PublicProfileView)
    expect(wrapper.find('[data-test="profile-error"]').text()).toBe('Profil bulunamadı veya gizli.')
  })
})
