// @vitest-environment jsdom
// DOMPurify needs a faithful HTML parser (see markdown.test.ts).
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), postAbortable: vi.fn(), del: vi.fn(), upload: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
import { pressEscape } from '@/shared/testing/keys'
const opened = vi.hoisted(() => [] as string[])
vi.mock('@/shared/deepLinks', () => ({ openLink: async (url: string) => void opened.push(url) }))

const { useAuthStore } = await import('@/shared/stores/auth')
const { useAssistantStore } = await import('./assistant')
const { useAssistantPanelState } = await import('./assistantPanel')
const AssistantChat = (await import('./AssistantChat.vue')).default
const AssistantPanel = (await import('./AssistantPanel.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const global = { plugins: [PrimeVue], directives: { tooltip: Tooltip } }

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  api.get.mockResolvedValue(ok([]))
  opened.length = 0
  useAuthStore().token = 't1'
})

async function replying(...answers: unknown[]) {
  for (const answer of answers) api.postAbortable.mockResolvedValueOnce(ok(answer))
}

async function mountChat(mode: 'page' | 'panel' = 'page') {
  const wrapper = mount(AssistantChat, { props: { mode }, global, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function say(wrapper: Awaited<ReturnType<typeof mountChat>>, text: string) {
  await wrapper.find('[data-test="assistant-input"]').setValue(text)
  await wrapper.find('[data-test="assistant-input"]').trigger('keydown', { key: 'Enter' })
  await flushPromises()
}

describe('AssistantChat', () => {
  it('renders replies as sanitised Markdown and opens only web links', async () => {
    await replying({
      status: 'done',
      message: '**Hazır** <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> <svg onload="window.__pwned=3"></svg>\n\n<a href=JaVaScRiPt:window.__pwned=5>bak</a> [şurası](JAVASCRIPT:window.__pwned=6)',
      links: [
        { type: 'open', url: 'https://example.com/dosya', label: 'Dosyayı aç' },
        { type: 'delete', url: 'http://example.com/sil', label: 'Sil' },
        { url: 'javascript:window.__pwned=4', label: 'Tıkla' },
        { url: ' JaVaScRiPt:alert(1)', label: 'Bu da' },
        { url: 'file:///etc/passwd', label: 'Dosya' },
      ],
    })
    const wrapper = await mountChat()
    await say(wrapper, 'hazırla')

    const reply = wrapper.find('[data-test="assistant-reply-text"]')
    expect(reply.find('strong').text()).toBe('Hazır')
    expect(reply.html()).not.toMatch(/onerror|onload|<script/i)
    // Raw or Markdown, a javascript: link keeps no address.
    const anchors = reply.findAll('a')
    expect(anchors.map((a) => a.text())).toContain('şurası')
    expect(anchors.filter((a) => a.attributes('href') !== undefined)).toEqual([])
    expect((window as { __pwned?: number }).__pwned).toBeUndefined()
    // The user's own text is never markup.
    await replying({ status: 'done', message: 'tamam' })
    await say(wrapper, '<b>kalın</b>')
    expect(wrapper.findAll('[data-test="assistant-user"]')[1].find('b').exists()).toBe(false)

    const buttons = wrapper.findAll('[data-test="assistant-link-open"]')
    expect(buttons.map((b) => b.text())).toEqual(['Dosyayı aç', 'Sil'])
    expect(buttons[1].classes()).toContain('btn--danger')
    expect(wrapper.findAll('[data-test="assistant-link-text"]').map((t) => t.text())).toEqual([
      'Tıkla (javascript:window.__pwned=4)',
      'Bu da ( JaVaScRiPt:alert(1))',
      'Dosya (file:///etc/passwd)',
    ])
    await buttons[0].trigger('click')
    expect(opened).toEqual(['https://example.com/dosya'])
    wrapper.unmount()
  })

  it('gives the box its focus back when the answer is in', async () => {
    let answer: (value: unknown) => void = () => {}
    api.postAbortable.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)))
    const wrapper = await mountChat()
    const input = wrapper.find('[data-test="assistant-input"]').element as HTMLTextAreaElement
    await say(wrapper, 'merhaba')
    expect(input.disabled).toBe(true)
    // The browser takes the focus from a box while it is disabled (jsdom does not).
    const elsewhere = document.body.appendChild(document.createElement('button'))
    elsewhere.focus()
    answer(ok({ status: 'done', message: 'Tamam' }))
    await flushPromises()
    expect(wrapper.text()).toContain('Tamam')
    expect(document.activeElement).toBe(input)
    elsewhere.remove()
    wrapper.unmount()
  })

  it('a confirmation shows its preview, takes edits and blocks the composer until answered', async () => {
    await replying(
      { status: 'confirmation', message: 'Göndereyim mi?', resumeToken: 'p1', preview: { to: 'ali@example.com', cc: ['a', 'b'], subject: 'Selam', body: 'Metin' } },
      { status: 'done', message: 'Gönderildi' },
    )
    const wrapper = await mountChat()
    await say(wrapper, 'mail at')
    expect(wrapper.findAll('[data-test="assistant-preview-row"]').map((r) => r.text())).toEqual(['ali@example.com', '["a","b"]'])
    const input = wrapper.find('[data-test="assistant-input"]')
    expect(input.attributes('disabled')).toBeDefined()
    expect(input.attributes('placeholder')).toBe('Önce yukarıdaki onayı yanıtla…')

    await wrapper.find('[data-test="assistant-edit-subject"]').setValue('Selam Ali')
    await wrapper.find('[data-test="assistant-accept"]').trigger('click')
    await flushPromises()
    expect(api.postAbortable.mock.calls[1][1]).toEqual({ resumeToken: 'p1', confirm: true, edits: { subject: 'Selam Ali', body: 'Metin' } })
    expect(wrapper.find('[data-test="assistant-confirmation"]').exists()).toBe(false)
    expect(input.attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })

  it('shows the rotating label, then the label of the reported tool, and only "sign in" when signed out', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    let answer!: (value: unknown) => void
    const slowAnswer = () => new Promise((resolve) => (answer = resolve))
    api.postAbortable.mockImplementationOnce(slowAnswer).mockImplementationOnce(slowAnswer)
    const wrapper = await mountChat('panel')
    await say(wrapper, 'bak')
    const store = useAssistantStore()
    const working = () => wrapper.find('[data-test="assistant-working"]').text()
    expect(working()).toBe('🤖 Asistan çalışıyor…')
    vi.advanceTimersByTime(2_499)
    await flushPromises()
    expect(working()).toBe('🤖 Asistan çalışıyor…')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(working()).toBe('🔧 Araçları kullanıyor…')
    // A new turn starts the rotation over.
    answer(ok({ status: 'done', message: 'ilk' }))
    await flushPromises()
    await say(wrapper, 'yine bak')
    expect(working()).toBe('🤖 Asistan çalışıyor…')
    vi.useRealTimers()
    store.onProgress('list_storage')
    await flushPromises()
    expect(working()).toBe('📂 Dosyalarına bakıyorum…')
    store.onProgress('yeni_bir_arac')
    await flushPromises()
    expect(working()).toBe('🔧 İşlem yapıyorum…')
    answer(ok({ status: 'done', message: 'bitti' }))
    await flushPromises()
    expect(wrapper.find('[data-test="assistant-working"]').exists()).toBe(false)

    useAuthStore().token = null
    await flushPromises()
    expect(wrapper.text()).toBe('Asistan için giriş yap.')
    wrapper.unmount()
  })
})

describe('AssistantPanel', () => {
  it('opens from the pill, and a press outside it minimizes it unless a dialog is open', async () => {
    const wrapper = mount(AssistantPanel, { global, attachTo: document.body })
    const panel = useAssistantPanelState()
    panel.unseen = 2
    await flushPromises()
    const pill = wrapper.find('[data-test="assistant-pill"]')
    expect(pill.text()).toContain('2')
    await pill.trigger('pointerdown', { clientX: 100, pointerId: 1 })
    await pill.trigger('pointerup', { clientX: 101, pointerId: 1 })
    expect(panel.visible).toBe(true)
    expect(panel.unseen).toBe(0)
    await flushPromises()

    const dialog = document.createElement('div')
    dialog.className = 'overlay'
    document.body.append(dialog)
    dialog.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    wrapper.find('[data-test="assistant-panel"]').element.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(panel.visible).toBe(true)
    dialog.remove()
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(panel.panelMin).toBe(true)
    wrapper.unmount()
  })

  it('keeps the typed question through Escape and gives its box the focus when opened again', async () => {
    const wrapper = mount(AssistantPanel, { global, attachTo: document.body })
    const panel = useAssistantPanelState()
    const box = () => wrapper.find('[data-test="assistant-input"]')
    panel.open()
    await flushPromises()
    await box().setValue('yarınki toplantı')
    pressEscape(box().element)
    await flushPromises()
    expect(panel.panelMin).toBe(true)
    expect(box().exists()).toBe(false)
    panel.open()
    await flushPromises()
    expect([(box().element as HTMLTextAreaElement).value, document.activeElement]).toEqual(['yarınki toplantı', box().element])
    wrapper.unmount()
  })

  it('draws only the rows on screen of 5,000 conversations; a far row deletes its own conversation', async () => {
    // jsdom has no layout and no size watcher: the list sees an empty screen.
    vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} })
    const conversations = Array.from({ length: 5000 }, (_, i) => ({ id: i + 1, title: `Konu ${i + 1}`, updatedAt: '2026-12-01T10:00:00Z', messageCount: 2 }))
    api.get.mockImplementation(async (path: string) => ok(path === '/ai/conversations' ? conversations : []))
    api.del.mockResolvedValue(ok())
    const wrapper = await mountChat()
    const titles = () => wrapper.findAll('[data-test="assistant-conversation"] .achat__entry-title').map((title) => title.text())
    expect(titles()[0]).toBe('Konu 1')
    expect(titles().length).toBeLessThan(100)
    const list = wrapper.get('[data-test="assistant-conversations"] [data-test="virtual-list"]')
    list.element.scrollTop = 4000 * 52
    await list.trigger('scroll')
    expect(titles()).toContain('Konu 4001')
    expect(titles().length).toBeLessThan(100)
    const row = wrapper.findAll('[data-test="assistant-conversation"]').find((entry) => entry.find('.achat__entry-title').text() === 'Konu 4001')!
    await row.get('[data-test="assistant-conversation-delete"]').trigger('click')
    wrapper.findComponent({ name: 'ConfirmDialog' }).vm.$emit('confirm')
    await flushPromises()
    expect(api.del).toHaveBeenCalledWith('/ai/conversations/4001')
    wrapper.unmount()
  })
})

