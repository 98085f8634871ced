// @vitest-environment jsdom
// jsdom: the release notes go through DOMPurify, which needs a faithful HTML parser.
import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import UpdateDialog from './UpdateDialog.vue'
import { dismissUpdate, dismissedVersion, hardBlock, update, updError, updProgress, updState } from '@/shared/updater'

function offer(fields: Partial<NonNullable<typeof update.value>> = {}) {
  update.value = { version: '0.2.0', currentVersion: '0.1.0', date: '2024-03-05T10:00:00Z', body: '', hard: false, minSupported: null, ...fields }
  hardBlock.value = update.value.hard
}

const text = (wrapper: ReturnType<typeof mount>, test: string) => wrapper.get(`[data-test="${test}"]`).text()
const buttons = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('button').map((button) => button.text())

beforeEach(() => {
  update.value = null
  updState.value = 'idle'
  updError.value = ''
  updProgress.value = 0
  dismissedVersion.value = null
  hardBlock.value = false
})

describe('UpdateDialog', () => {
  it('stays hidden without an update to offer', () => {
    updState.value = 'uptodate'
    expect(mount(UpdateDialog).find('[data-test="update-dialog"]').exists()).toBe(false)
  })

  it('offers a soft update with its safe release notes', () => {
    offer({ body: '## Yenilikler\n\n- hızlı arama <img src=x onerror="alert(1)"><script>alert(2)</script>' })
    updState.value = 'available'
    const wrapper = mount(UpdateDialog)
    expect(text(wrapper, 'update-title')).toBe('Yeni sürüm: 0.2.0')
    expect(wrapper.text()).toContain(`Şu an 0.1.0 kullanıyorsun · ${new Date('2024-03-05T10:00:00Z').toLocaleDateString('tr-TR')}`)
    const notes = wrapper.get('[data-test="update-notes"]')
    expect(notes.find('h2').text()).toBe('Yenilikler')
    expect(notes.html()).not.toMatch(/onerror|<script/)
    expect(buttons(wrapper)).toEqual(['Sonra', 'Şimdi güncelle'])
  })

  it('hides a postponed version until another one is announced', async () => {
    offer()
    updState.value = 'available'
    const wrapper = mount(UpdateDialog)
    await wrapper.get('[data-test="update-later"]').trigger('click')
    expect(wrapper.find('[data-test="update-dialog"]').exists()).toBe(false)

    offer({ version: '0.3.0' })
    updState.value = 'available'
    await wrapper.vm.$nextTick()
    expect(text(wrapper, 'update-title')).toBe('Yeni sürüm: 0.3.0')
  })

  it('blocks with a mandatory update that cannot be postponed', () => {
    offer({ hard: true, minSupported: '0.1.5' })
    updState.value = 'error'
    updError.value = 'Güncelleme paketi bulunamadı (latest.json)'
    const wrapper = mount(UpdateDialog)
    expect(text(wrapper, 'update-title')).toBe('Zorunlu güncelleme: 0.2.0')
    expect(wrapper.text()).toContain('Bu sürüm güncellenmeden uygulama kullanılamaz (en düşük desteklenen: 0.1.5).')
    expect(text(wrapper, 'update-status')).toBe('Güncelleme paketi bulunamadı (latest.json)')
    expect(buttons(wrapper)).toEqual(['Tekrar dene', 'Şimdi güncelle'])
    dismissUpdate()
    expect(updState.value).toBe('error')
  })

  it.each([
    ['downloading', 0.426, 'İndiriliyor… %43', []],
    ['installing', 1, 'Kuruluyor…', []],
    ['ready', 1, 'Güncelleme kuruldu. Yeniden başlatınca yeni sürüm açılır.', ['Yeniden başlat']],
    ['error', 0, 'Güncelleme başarısız', ['Sonra', 'Tekrar dene', 'Şimdi güncelle']],
  ] as const)('while %s shows its status and buttons', (state, progress, status, shown) => {
    offer()
    updState.value = state
    updProgress.value = progress
    const wrapper = mount(UpdateDialog)
    expect(text(wrapper, 'update-status')).toBe(status)
    expect(buttons(wrapper)).toEqual(shown)
  })
})
