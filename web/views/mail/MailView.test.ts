import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { unnamedFields } from '@/shared/testing/fields'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { useAuthStore } = await import('@/shared/stores/auth')
const { useJobsStore } = await import('@/shared/stores/jobs')
const MailView = (await import('./MailView.vue')).default
const { installMailDrafts, waitingDrafts } = await import('./mailDrafts')
const { keepTypedWork, keptWorkOf, restoreKeptWork } = await import('@/shared/keptWork')

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (error: string) => ({ ok: false, status: 400, error })

const summaries = (count: number) => Array.from({ length: count }, (_, i) => ({ uniqueId: String(i + 1), subject: `s${i + 1}`, isRead: false }))

beforeEach(() => {
  localStorage.clear()
  waitingDrafts.value = []
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  useAuthStore().token = 't1'
  api.get.mockImplementation(async (path: string) => {
    if (path === '/mail/sessions') return ok([{ id: 'ms-1', email: 'a@x' }])
    if (path === '/mail/saved-accounts') return ok([])
    if (path.startsWith('/mail/folders/')) return ok([{ name: 'INBOX', unreadCount: 1, isInbox: true }, { name: 'a/b c', unreadCount: 0 }])
    if (path.startsWith('/mail/messages/')) return ok({ messages: summaries(50), totalCount: 120, unreadCount: 3 })
    return fail('yok')
  })
})

async function signedInSession() {
  const wrapper = mount(MailView, { attachTo: document.body })
  await flushPromises()
  await wrapper.find('[data-test="open-session"]').trigger('click')
  await flushPromises()
  return wrapper
}

// Writes a mail to b@x about "Toplantı" (with `body` when given) and sends it into a session the
// service no longer knows.
async function sendIntoExpiredSession(wrapper: Awaited<ReturnType<typeof signedInSession>>, body?: string) {
  await wrapper.find('[data-test="new-message"]').trigger('click')
  await wrapper.find('[data-test="compose-to"]').setValue('b@x')
  await wrapper.find('[data-test="compose-subject"]').setValue('Toplantı')
  if (body !== undefined) await wrapper.find('[data-test="compose-body"]').setValue(body)
  api.post.mockResolvedValue(fail('Oturum bulunamadı'))
  await wrapper.find('[data-test="compose-send"]').trigger('click')
  await flushPromises()
}

describe('MailView', () => {
  it('pages 120 messages as 3 and encodes the folder in every path', async () => {
    const wrapper = await signedInSession()
    expect(wrapper.find('[data-test="paging"]').text()).toBe('1/3')
    await wrapper.find('[data-test="next-page"]').trigger('click')
    await wrapper.find('[data-test="next-page"]').trigger('click')
    await flushPromises()
    expect(api.get).toHaveBeenLastCalledWith('/mail/messages/ms-1?folder=INBOX&page=3&pageSize=50')
    expect(wrapper.find('[data-test="next-page"]').attributes('disabled')).toBeDefined()

    await wrapper.findAll('[data-test="folder"]')[1].trigger('click')
    await flushPromises()
    expect(api.get).toHaveBeenLastCalledWith('/mail/messages/ms-1?folder=a%2Fb%20c&page=1&pageSize=50')
    await wrapper.find('[data-test="mail-row"]').trigger('click')
    expect(api.get).toHaveBeenLastCalledWith('/mail/message/ms-1/a%2Fb%20c/1')
    wrapper.unmount()
  })

  it('shows only the last chosen message, HTML in a frame without scripts or origin, and replies to its sender', async () => {
    const wrapper = await signedInSession()
    const answers: Record<string, (value: unknown) => void> = {}
    api.get.mockImplementation((path: string) => new Promise((resolve) => (answers[path] = resolve)))
    const rows = wrapper.findAll('[data-test="mail-row"]')
    await rows[0].trigger('click')
    await rows[1].trigger('click')
    answers['/mail/message/ms-1/INBOX/2'](ok({ uniqueId: '2', subject: 'ikinci', from: { name: 'B', email: 'b@x' }, htmlBody: '<p>gövde</p><a href="https://e.com">l</a>', attachments: [{ fileName: 'rapor.pdf', size: 1536 }, { fileName: 'not.txt' }] }))
    await flushPromises()
    answers['/mail/message/ms-1/INBOX/1'](ok({ uniqueId: '1', subject: 'birinci', from: { name: 'A', email: 'a@x' }, textBody: 'eski' }))
    await flushPromises()
    expect(wrapper.find('[data-test="detail-subject"]').text()).toBe('ikinci')
    expect(wrapper.findAll('[data-test="attachment"]').map((row) => row.findAll('span').map((part) => part.text()))).toEqual([['rapor.pdf', '1.5 KB'], ['not.txt']])
    const frame = wrapper.find('[data-test="mail-frame"]')
    expect(frame.attributes('sandbox')).toBe('allow-popups')
    expect(frame.attributes('srcdoc')).toContain('<base target="_blank">')
    expect(document.querySelector('a[href="https://e.com"]')).toBeNull()

    await wrapper.find('[data-test="reply"]').trigger('click')
    expect((wrapper.find('[data-test="compose-to"]').element as HTMLInputElement).value).toBe('b@x')
    // Address and subject filled in, the body is what is left to write.
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.find('[data-test="compose-body"]').element)
    expect(wrapper.find('[data-test="compose"]').html()).not.toContain('gövde')
    await wrapper.find('[data-test="compose-body"]').setValue('tamam & <ok>')
    api.post.mockResolvedValue(ok())
    await wrapper.find('[data-test="compose-send"]').trigger('click')
    await flushPromises()
    const [path, body] = api.post.mock.calls[0]
    expect(path).toBe('/mail/send/ms-1')
    expect(body).toMatchObject({ to: 'b@x', subject: 'Re: ikinci', isHtml: true })
    expect(body.body.startsWith('<div>tamam &amp; &lt;ok&gt;</div><br><div')).toBe(true)
    expect(wrapper.find('[data-test="compose"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('reading an unread message takes it off its folder’s unread count, once', async () => {
    const folders = [{ name: 'INBOX', unreadCount: 2, isInbox: true }, { name: 'Arşiv', unreadCount: 4 }]
    const listed = api.get.getMockImplementation()!
    api.get.mockImplementation(async (path: string) => {
      if (path.startsWith('/mail/folders/')) return ok(folders)
      if (path === '/mail/message/ms-1/INBOX/3') return fail('Sunucu hatası')
      if (path.startsWith('/mail/message/')) return ok({ uniqueId: path.split('/').pop(), subject: 's' })
      return listed(path)
    })
    const wrapper = await signedInSession()
    // INBOX's badge first; a folder with none read shows no badge.
    const counts = () => wrapper.findAll('[data-test="folder-unread"]').map((badge) => badge.text())
    const read = async (row: number) => {
      await wrapper.findAll('[data-test="mail-row"]')[row].trigger('click')
      await flushPromises()
    }
    expect(counts()).toEqual(['2', '4'])
    await read(0)
    expect(counts()).toEqual(['1', '4'])
    // Read already, or not fetched: the count stays.
    await read(0)
    await read(2)
    expect(counts()).toEqual(['1', '4'])
    await read(1)
    expect(counts()).toEqual(['4'])
    wrapper.unmount()
  })

  it('connects as a job whose cancel disconnects, and an expired session returns to the connect screen', async () => {
    const wrapper = mount(MailView, { attachTo: document.body })
    await flushPromises()
    api.post.mockResolvedValueOnce(ok({ id: 'ms-9', email: 'u@x' }))
    await wrapper.find('[data-test="host"]').setValue('imap.x')
    await wrapper.find('[data-test="username"]').setValue('u@x')
    await wrapper.find('[data-test="password"]').setValue('p')
    await wrapper.find('[data-test="connect"]').trigger('click')
    await flushPromises()
    const jobs = useJobsStore()
    expect(jobs.running.map((j) => [j.id, j.label])).toEqual([['mail-session', 'Mail: u@x']])
    expect(wrapper.find('[data-test="mail-session"]').exists()).toBe(true)

    api.post.mockResolvedValueOnce(fail('Mail session expired'))
    await wrapper.find('[data-test="new-message"]').trigger('click')
    expect(unnamedFields(wrapper.get('[data-test="compose"]').element)).toEqual([])
    await wrapper.find('[data-test="compose-to"]').setValue('b@x')
    await wrapper.find('[data-test="compose-subject"]').setValue('konu')
    await wrapper.find('[data-test="compose-send"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="mail-connect"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Oturum süresi doldu, tekrar bağlan')
    expect(jobs.running).toEqual([])

    await wrapper.find('[data-test="open-session"]').trigger('click')
    await flushPromises()
    api.del.mockResolvedValue(ok())
    jobs.start({ id: 'mail-session', label: 'x', path: '/server/mail', icon: '', cancel: () => wrapper.find('[data-test="disconnect"]').trigger('click') })
    await jobs.running[0].cancel!()
    await flushPromises()
    expect(api.del).toHaveBeenCalledWith('/mail/disconnect/ms-1')
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Bağlantı kesildi')
    wrapper.unmount()
  })
})

describe('MailView keeps what the user did', () => {
  // A forced sign-out as the frame runs it: the open composers are asked, then the session ends.
  async function forcedSignOut(accountId: number) {
    await keepTypedWork(accountId)
    useAuthStore().token = null
    await flushPromises()
  }

  it('a reply being written outlives a forced sign-out for that account alone and opens again with its quote once a session is open', async () => {
    const uninstall = installMailDrafts()
    const listed = api.get.getMockImplementation()!
    api.get.mockImplementation(async (path: string) =>
      path.startsWith('/mail/message/') ? ok({ uniqueId: '1', subject: 'Plan', from: { name: 'B', email: 'b@x' }, textBody: 'eski metin' }) : listed(path),
    )
    const wrapper = await signedInSession()
    await wrapper.findAll('[data-test="mail-row"]')[0].trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="reply"]').trigger('click')
    await wrapper.find('[data-test="compose-cc"]').setValue('c@x')
    await wrapper.find('[data-test="compose-body"]').setValue('Yarın 10:00 uygun')
    await forcedSignOut(1)
    wrapper.unmount()
    expect(keptWorkOf(1).map((item) => [item.kind, item.label, item.preview])).toEqual([['mail', 'Mail: Re: Plan', 'Yarın 10:00 uygun']])

    useAuthStore().token = 't2'
    expect(restoreKeptWork(2)).toBeUndefined()
    expect(waitingDrafts.value).toEqual([])
    expect(restoreKeptWork(1)).toBe('/server/mail')
    expect(keptWorkOf(1)).toEqual([])

    const again = mount(MailView, { attachTo: document.body })
    await flushPromises()
    expect(again.find('[data-test="mail-draft-waiting"]').exists()).toBe(true)
    await again.find('[data-test="open-session"]').trigger('click')
    await flushPromises()
    const field = (name: string) => (again.get(`[data-test="compose-${name}"]`).element as HTMLInputElement).value
    expect(['to', 'cc', 'subject', 'body'].map(field)).toEqual(['b@x', 'c@x', 'Re: Plan', 'Yarın 10:00 uygun'])
    api.post.mockResolvedValue(ok())
    await again.find('[data-test="compose-send"]').trigger('click')
    await flushPromises()
    const [, body] = api.post.mock.calls[0]
    expect(body).toMatchObject({ to: 'b@x', cc: 'c@x', subject: 'Re: Plan', isHtml: true })
    expect(body.body).toContain('eski metin')
    expect(again.find('[data-test="compose"]').exists()).toBe(false)
    expect(waitingDrafts.value).toEqual([])
    await forcedSignOut(1)
    expect(keptWorkOf(1)).toEqual([])
    again.unmount()
    uninstall()
  })

  it('a draft waiting for a session after an expired send is kept through a forced sign-out; an untouched form is not', async () => {
    const uninstall = installMailDrafts()
    const wrapper = await signedInSession()
    await sendIntoExpiredSession(wrapper)
    expect(wrapper.find('[data-test="mail-draft-waiting"]').exists()).toBe(true)
    await forcedSignOut(1)
    expect(keptWorkOf(1).map((item) => item.label)).toEqual(['Mail: Toplantı'])
    expect(waitingDrafts.value).toEqual([])
    wrapper.unmount()

    localStorage.clear()
    useAuthStore().token = 't1'
    const untouched = await signedInSession()
    await untouched.find('[data-test="new-message"]').trigger('click')
    await forcedSignOut(1)
    expect(keptWorkOf(1)).toEqual([])
    untouched.unmount()
    uninstall()
  })

  it('a send that finds the session expired keeps the draft and offers it after reconnecting', async () => {
    const wrapper = await signedInSession()
    await sendIntoExpiredSession(wrapper, 'Yarın 10:00')
    expect(wrapper.find('[data-test="compose"]').exists()).toBe(false)

    await wrapper.find('[data-test="open-session"]').trigger('click')
    await flushPromises()
    expect((wrapper.find('[data-test="compose-subject"]').element as HTMLInputElement).value).toBe('Toplantı')
    expect((wrapper.find('[data-test="compose-body"]').element as HTMLTextAreaElement).value).toBe('Yarın 10:00')
    wrapper.unmount()
  })

  it('signing out leaves the mail session and forgets the accounts', async () => {
    const wrapper = await signedInSession()
    expect(wrapper.find('[data-test="paging"]').exists()).toBe(true)
    await useAuthStore().logout()
    await flushPromises()
    expect(wrapper.find('[data-test="paging"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="open-session"]').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('a@x')
    wrapper.unmount()
  })

  it('connects on Enter, names every field of the form after a preset, and says a failure beside "Bağlan" as one', async () => {
    const wrapper = mount(MailView, { attachTo: document.body })
    await flushPromises()
    await wrapper.findAll('[data-test="preset"]').find((b) => b.text() === 'Trevix Mail')!.trigger('click')
    await wrapper.find('button.mail__toggle').trigger('click')
    const form = wrapper.get('[data-test="connect-form"]')
    expect(unnamedFields(form.element)).toEqual([])
    expect(form.find('[data-test="email"]').exists()).toBe(true)

    await wrapper.find('[data-test="username"]').setValue('ayse')
    await wrapper.find('[data-test="password"]').setValue('gizli')
    api.post.mockResolvedValueOnce(fail('Kimlik doğrulama başarısız'))
    // Enter in a field submits its form (the browser's implicit submission).
    await form.trigger('submit')
    await flushPromises()
    expect(api.post).toHaveBeenCalledTimes(1)
    expect(api.post.mock.calls[0][0]).toBe('/mail/connect')
    const said = wrapper.get('[data-test="flash"]')
    expect([said.text(), said.attributes('role')]).toEqual(['Kimlik doğrulama başarısız', 'alert'])
    expect(said.element.parentElement!.querySelector('[data-test="connect"]')).not.toBeNull()
    wrapper.unmount()
  })
})
