import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import { encryptContent } from './noteCrypto'
import type { Note } from './noteRules'
import { pressEscape } from '@/shared/testing/keys'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
// Each card's preview is made as the list draws: its calls count the list's redraws.
const cardPreview = vi.hoisted(() => ({ calls: 0 }))
vi.mock('./noteRules', async (actual) => {
  const rules = await actual<typeof import('./noteRules')>()
  return { ...rules, preview: (content: string) => (cardPreview.calls++, rules.preview(content)) }
})

const { useAuthStore } = await import('@/shared/stores/auth')
const NotesView = (await import('./NotesView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })
const fail = (status: number, error = '') => ({ ok: false, status, error })

function note(fields: Partial<Note>): Note {
  return {
    id: 7, title: 'Gizli', content: 'x', color: '#1a1a2e', isPinned: false, folderId: null,
    createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-02T00:00:00Z', reminderCount: 0, ...fields,
  }
}

function serving(routes: Record<string, unknown>) {
  api.get.mockImplementation(async (path: string) => routes[path] ?? fail(404, 'yok'))
}

async function mountView() {
  const wrapper = mount(NotesView, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  localStorage.clear()
  useAuthStore().token = 't1'
})

describe('NotesView', () => {
  it('changing only the colour of an encrypted note keeps its envelope', async () => {
    // The view never opens the envelope on this path, so any stored text with the prefix does.
    const envelope = '[ENC:v1]c2FsdHNhbHRzYWx0c2FsdGl2aXZpdml2aXZpdnRhZ3RhZ3RhZ3RhZ3RhZw=='
    const stored = note({ content: envelope })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }),
      '/notes/7': ok({ note: stored, images: [], reminders: [] }),
    })
    api.put.mockResolvedValue(ok(stored))
    const wrapper = await mountView()
    await wrapper.find('[data-test="edit-note"]').trigger('click')
    await flushPromises()
    expect((wrapper.find('[data-test="editor-content"]').element as HTMLTextAreaElement).value).toBe('')
    await wrapper.find('[data-test="color-#d63031"]').trigger('click')
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    expect(api.put).toHaveBeenCalledWith('/notes/7', { title: 'Gizli', content: envelope, color: '#d63031' })
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Not güncellendi')
    wrapper.unmount()
  })

  it('flashes a failure when the move after a save fails', async () => {
    const stored = note({ content: 'plain' })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([{ id: 3, name: 'İş', color: '#6c5ce7', noteCount: 0 }]),
      '/notes/telegram/status': ok({ isLinked: false }), '/notes/7': ok({ note: stored, images: [], reminders: [] }),
    })
    api.put.mockResolvedValue(ok(stored))
    api.post.mockResolvedValue(fail(500, 'boom'))
    const wrapper = await mountView()
    await wrapper.find('[data-test="edit-note"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="note-editor"] select').setValue('3')
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/notes/7/move', { folderId: 3 })
    expect(wrapper.find('[data-test="flash"]').text()).toBe('İşlem başarısız')
    expect(wrapper.find('[data-test="flash"]').attributes('role')).toBe('alert')
    wrapper.unmount()
  })

  it('says a failed save beside the editor\'s buttons, not on the page behind it', async () => {
    const stored = note({ content: 'plain' })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }),
      '/notes/7': ok({ note: stored, images: [], reminders: [] }),
    })
    api.put.mockResolvedValue(fail(500, 'boom'))
    const wrapper = await mountView()
    await wrapper.find('[data-test="edit-note"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    const said = wrapper.find('[data-test="note-editor"] .dialog-box__actions [data-test="dialog-flash"]')
    expect([said.text(), said.attributes('role'), wrapper.find('[data-test="flash"]').exists()]).toEqual(['Kaydedilemedi', 'alert', false])
    wrapper.unmount()
  })

  it('fetches each image once and revokes its object URL on unmount', async () => {
    const stored = note({ content: 'plain' })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }),
      '/notes/7': ok({ note: stored, images: [{ id: 'f1', fileName: 'a.png' }], reminders: [] }),
    })
    api.getBlob.mockResolvedValue({ ok: true, status: 200, blob: new Blob(['x']), contentType: 'image/png' })
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:one')
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const wrapper = await mountView()
    await wrapper.find('[data-test="note-card"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="edit-note"]').trigger('click')
    await flushPromises()
    expect(api.getBlob).toHaveBeenCalledTimes(1)
    expect(created).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    expect(revoked).toHaveBeenCalledWith('blob:one')
  })

  it('opens an encrypted note only with the right password', async () => {
    const stored = note({ content: await encryptContent('- [x] gizli iş', 'pw') })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }),
      '/notes/7': ok({ note: stored, images: [], reminders: [] }),
    })
    const wrapper = await mountView()
    await wrapper.find('[data-test="note-card"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="prompt-password"]').setValue('wrong')
    await wrapper.find('[data-test="prompt-open"]').trigger('click')
    // The key derivation runs outside the event loop's microtasks.
    // Said in the prompt, where the user looks, not on the page behind it.
    await vi.waitFor(() => expect(wrapper.find('[data-test="password-prompt"] [data-test="prompt-error"]').text()).toBe('Yanlış şifre'))
    expect(wrapper.find('[data-test="note-viewer"]').exists()).toBe(false)
    await wrapper.find('[data-test="prompt-password"]').setValue('pw')
    expect(wrapper.find('[data-test="prompt-error"]').exists()).toBe(false)
    await wrapper.find('[data-test="prompt-open"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-test="note-viewer"]').exists()).toBe(true))
    const box = wrapper.find('[data-test="viewer-content"] input')
    expect(wrapper.find('[data-test="viewer-content"]').text()).toContain('gizli iş')
    expect(box.attributes('disabled')).toBeDefined()
    wrapper.unmount()
    // Three key derivations of 100,000 rounds: slow on a busy machine.
  }, 30_000)

  it('says in the editor that a note saved encrypted keeps its content, which the box does not show', async () => {
    let stored = note({ id: 8, title: 'Kasa', content: '' })
    serving({ '/notes': ok([]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) })
    api.get.mockImplementation(async (path: string) =>
      path === '/notes/8' ? ok({ note: stored, images: [], reminders: [] }) : path === '/notes/telegram/status' ? ok({ isLinked: false }) : ok([]),
    )
    api.post.mockImplementation(async (_path: string, body: { content: string }) => {
      stored = { ...stored, content: body.content }
      return ok(stored)
    })
    const wrapper = await mountView()
    await wrapper.find('[data-test="new-note"]').trigger('click')
    expect(wrapper.find('[data-test="editor-encrypted-hint"]').exists()).toBe(false)
    await wrapper.find('[data-test="editor-content"]').setValue('pin 1234')
    await wrapper.find('[data-test="editor-password"]').setValue('pw')
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-test="editor-encrypted-hint"]').exists()).toBe(true))
    expect(stored.content.startsWith('[ENC:v1]')).toBe(true)
    expect((wrapper.find('[data-test="editor-content"]').element as HTMLTextAreaElement).value).toBe('')
    expect(wrapper.find('[data-test="editor-encrypted-hint"]').text()).toContain('Boş bırakırsan olduğu gibi kalır')
    wrapper.unmount()
  })

  it('shows checklist ticks in the Markdown view as disabled boxes', async () => {
    const stored = note({ content: '- [x] süt\n- [ ] ekmek' })
    serving({
      '/notes': ok([stored]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }),
      '/notes/7': ok({ note: stored, images: [], reminders: [] }),
    })
    const wrapper = await mountView()
    await wrapper.find('[data-test="note-card"]').trigger('click')
    await flushPromises()
    const markdown = wrapper.findAll('[data-test="note-viewer"] .notes__modes button').find((button) => button.text() === 'Markdown')!
    await markdown.trigger('click')
    const boxes = wrapper.findAll('.notes__markdown input').map((box) => box.element as HTMLInputElement)
    expect(boxes.map((box) => [box.type, box.checked, box.disabled])).toEqual([['checkbox', true, true], ['checkbox', false, true]])
    expect(wrapper.find('.notes__markdown').text()).toContain('ekmek')
    wrapper.unmount()
  })

  it('typing in the editor leaves the list of cards undrawn, and "Kaydet" sends what the fields hold', async () => {
    const notes = [1, 2, 3].map((id) => note({ id, title: `Not ${id}`, content: `içerik ${id}` }))
    serving({ '/notes': ok(notes), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) })
    api.post.mockResolvedValue(ok(note({ id: 9, title: 'Yeni', content: 'abc' })))
    const wrapper = await mountView()
    await wrapper.find('[data-test="new-note"]').trigger('click')
    const drawn = cardPreview.calls
    expect(drawn).toBeGreaterThan(0)
    await wrapper.find('[data-test="editor-title"]').setValue('Yeni')
    for (const typed of ['a', 'ab', 'abc']) await wrapper.find('[data-test="editor-content"]').setValue(typed)
    await wrapper.find('[data-test="color-#00b894"]').trigger('click')
    await flushPromises()
    expect(cardPreview.calls).toBe(drawn)
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith('/notes', { title: 'Yeni', content: 'abc', color: '#00b894' })
    wrapper.unmount()
  })

  it('verifies a Telegram code only at exactly 5 characters and keeps the sort choice', async () => {
    serving({ '/notes': ok([]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) })
    const wrapper = await mountView()
    await wrapper.find('[data-test="telegram"]').trigger('click')
    const code = wrapper.find('[data-test="telegram-code"]')
    await code.setValue('1234')
    expect(wrapper.find('[data-test="telegram-verify"]').attributes('disabled')).toBeDefined()
    await code.trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('[data-test="flash"]').text()).toBe('Geçersiz kod')
    expect(api.post).not.toHaveBeenCalled()
    await wrapper.find('[data-test="sort"]').setValue('title')
    expect(localStorage.getItem('notesSortBy')).toBe('title')
    wrapper.unmount()
  })
})

describe('one action, one effect', () => {
  const emptyLists = { '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) }

  it('a double click on "Kaydet" of a new note creates one note', async () => {
    const created = note({ id: 8, title: 'Yeni', content: 'a' })
    serving({ '/notes': ok([]), ...emptyLists, '/notes/8': ok({ note: created, images: [], reminders: [] }) })
    let answer: (value: unknown) => void = () => {}
    api.post.mockImplementation((path: string) => (path === '/notes' ? new Promise((resolve) => (answer = resolve)) : ok()))
    const wrapper = await mountView()
    await wrapper.find('[data-test="new-note"]').trigger('click')
    await wrapper.find('[data-test="note-editor"] input').setValue('Yeni')
    await wrapper.find('[data-test="editor-content"]').setValue('a')
    const save = wrapper.find('[data-test="editor-save"]')
    await save.trigger('click')
    await save.trigger('click')
    expect(save.attributes('disabled')).toBeDefined()
    answer(ok(created))
    await flushPromises()
    expect(api.post.mock.calls.filter(([path]) => path === '/notes')).toHaveLength(1)
    wrapper.unmount()
  })

  it('two quick checklist ticks both reach the note', async () => {
    const stored = note({ content: '- [ ] süt\n- [ ] ekmek' })
    const details = { note: stored, images: [], reminders: [] }
    serving({ '/notes': ok([stored]), ...emptyLists, '/notes/7': ok(details) })
    const answers: Array<() => void> = []
    api.put.mockImplementation((_path: string, body: { content: string }) =>
      new Promise((resolve) =>
        answers.push(() => {
          details.note = { ...stored, content: body.content }
          resolve(ok(details.note))
        }),
      ),
    )
    const wrapper = await mountView()
    await wrapper.find('[data-test="note-card"]').trigger('click')
    await flushPromises()
    const boxes = wrapper.findAll('[data-test="note-viewer"] input[type="checkbox"]')
    await boxes[0].trigger('change')
    await boxes[1].trigger('change')
    await flushPromises()
    expect(answers).toHaveLength(1)
    answers[0]()
    await flushPromises()
    answers[1]()
    await flushPromises()
    expect(api.put.mock.calls.map(([, body]) => body.content)).toEqual(['- [x] süt\n- [ ] ekmek', '- [x] süt\n- [x] ekmek'])
    wrapper.unmount()
  })

  it('a checklist box shows what the service kept: a refused tick stays off, an accepted one on', async () => {
    const stored = note({ content: '- [ ] süt' })
    serving({ '/notes': ok([stored]), ...emptyLists, '/notes/7': ok({ note: stored, images: [], reminders: [] }) })
    api.put.mockResolvedValueOnce({ ok: false, status: 500, error: 'hata' })
    api.put.mockImplementation(async (_path: string, body: { content: string }) => ok({ ...stored, content: body.content }))
    const wrapper = await mountView()
    await wrapper.find('[data-test="note-card"]').trigger('click')
    await flushPromises()
    const box = () => wrapper.get('[data-test="checklist-box"]').element as HTMLInputElement
    // The user's click: the browser ticks the box, then says it changed.
    const tick = async () => {
      box().checked = !box().checked
      box().dispatchEvent(new Event('change'))
      await flushPromises()
    }
    await tick()
    expect(box().checked).toBe(false)
    await tick()
    expect(box().checked).toBe(true)
    wrapper.unmount()
  })

  it('keeps what was typed into a new note while it was created, and asks before Escape drops it', async () => {
    const created = note({ id: 8, title: '', content: 'süt' })
    serving({ '/notes': ok([created]), ...emptyLists, '/notes/8': ok({ note: created, images: [], reminders: [] }) })
    let answer: (value: unknown) => void = () => {}
    api.post.mockImplementation((path: string) => (path === '/notes' ? new Promise((resolve) => (answer = resolve)) : ok()))
    api.put.mockResolvedValue(ok(created))
    const wrapper = await mountView()
    await wrapper.find('[data-test="new-note"]').trigger('click')
    const content = wrapper.find('[data-test="editor-content"]')
    await content.setValue('süt')
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await content.setValue('sütekmekyumurta')
    answer(ok(created))
    await flushPromises()
    expect((content.element as HTMLTextAreaElement).value).toBe('sütekmekyumurta')
    pressEscape(content.element)
    await flushPromises()
    expect(document.querySelector('[data-test="discard-prompt"]')).not.toBeNull()
    ;(document.querySelector('[data-test="discard-keep"]') as HTMLElement).click()
    // The next save updates the note made, not a second one.
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    expect(api.post.mock.calls.filter(([path]) => path === '/notes')).toHaveLength(1)
    expect(api.put).toHaveBeenCalledWith('/notes/8', expect.objectContaining({ content: 'sütekmekyumurta' }))
    wrapper.unmount()
  })

  it('takes the next note\'s "Kaydet" while the lists still reload after the last one', async () => {
    const notes = [note({ id: 7, content: 'bir' }), note({ id: 9, content: 'iki' })]
    serving({
      '/notes': ok(notes), ...emptyLists,
      '/notes/7': ok({ note: notes[0], images: [], reminders: [] }), '/notes/9': ok({ note: notes[1], images: [], reminders: [] }),
    })
    api.put.mockImplementation(async (path: string) => ok(notes.find((n) => path.endsWith(`/${n.id}`))))
    const wrapper = await mountView()
    const held = new Promise(() => {})
    for (const [index, text] of [[0, 'bir!'], [1, 'iki!']] as const) {
      await wrapper.findAll('[data-test="edit-note"]')[index].trigger('click')
      await flushPromises()
      api.get.mockImplementation(async (path: string) =>
        path === '/notes' ? held : path === '/notes/7' || path === '/notes/9' ? ok({ note: notes.find((n) => path.endsWith(`/${n.id}`)), images: [], reminders: [] }) : ok([]),
      )
      await wrapper.find('[data-test="editor-content"]').setValue(text)
      await wrapper.find('[data-test="editor-save"]').trigger('click')
      await flushPromises()
    }
    expect(api.put.mock.calls.map(([path, body]) => [path, body.content])).toEqual([['/notes/7', 'bir!'], ['/notes/9', 'iki!']])
    wrapper.unmount()
  })

  it.each([
    ['pin-note', '/notes/7/pin'],
    ['archive-note', '/notes/7/archive'],
  ])('a double click on %s flips the note once', async (button, path) => {
    serving({ '/notes': ok([note({})]), ...emptyLists })
    let answer: (value: unknown) => void = () => {}
    api.post.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = await mountView()
    const target = wrapper.find(`[data-test="${button}"]`)
    await target.trigger('click')
    await target.trigger('click')
    answer(ok())
    await flushPromises()
    expect(api.post.mock.calls.map(([called]) => called)).toEqual([path])
    wrapper.unmount()
  })
})

describe('a note saved on another computer while it is edited here', () => {
  const base = note({ content: 'gündem' })
  const theirs = note({ content: 'gündem\nA: bütçe', updatedAt: '2026-01-03T00:00:00Z' })

  async function saveOver() {
    serving({ '/notes': ok([base]), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }), '/notes/7': ok({ note: base, images: [], reminders: [] }) })
    api.put.mockImplementation(async (_path: string, body: { content: string }) => ok({ ...theirs, ...body }))
    api.post.mockImplementation(async (path: string, body: object) => (path === '/notes' ? ok(note({ id: 8, ...body })) : ok()))
    const wrapper = await mountView()
    await wrapper.find('[data-test="edit-note"]').trigger('click')
    await flushPromises()
    serving({ '/notes': ok([theirs]), '/notes/folders': ok([]), '/notes/7': ok({ note: theirs, images: [], reminders: [] }) })
    await wrapper.find('[data-test="editor-content"]').setValue('gündem\nB: takvim')
    await wrapper.find('[data-test="editor-save"]').trigger('click')
    await flushPromises()
    return wrapper
  }

  it.each([
    ['conflict-both', [['POST', '/notes', 'gündem\nB: takvim']], false],
    ['conflict-overwrite', [['PUT', '/notes/7', 'gündem\nB: takvim']], false],
    ['conflict-theirs-take', [], true],
  ])('writes nothing until asked; %s writes what it says', async (choice, writes, editorShowsTheirs) => {
    const wrapper = await saveOver()
    expect(wrapper.find('[data-test="conflict-theirs"]').text()).toContain('A: bütçe')
    expect([api.put.mock.calls.length, api.post.mock.calls.length]).toEqual([0, 0])
    await wrapper.find(`[data-test="${choice}"]`).trigger('click')
    await flushPromises()
    const written = [
      ...api.put.mock.calls.map(([path, body]) => ['PUT', path, body.content]),
      ...api.post.mock.calls.filter(([path]) => path === '/notes').map(([path, body]) => ['POST', path, body.content]),
    ]
    expect(written).toEqual(writes)
    if (choice === 'conflict-both') expect(api.post.mock.calls.find(([path]) => path === '/notes')?.[1].title).toBe('Gizli (kopya)')
    const editor = wrapper.find('[data-test="editor-content"]')
    expect(editor.exists() && (editor.element as HTMLTextAreaElement).value === 'gündem\nA: bütçe').toBe(editorShowsTheirs)
    wrapper.unmount()
  })
})

describe('NotesView with thousands of notes', () => {
  // happy-dom lays nothing out: the notes pane and its list are 1000 × 900 px here (4 columns).
  const descriptors: [string, PropertyDescriptor | undefined][] = []
  beforeAll(() => {
    for (const [name, value] of [['clientHeight', 900], ['clientWidth', 1000]] as const) {
      descriptors.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)])
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
    }
  })
  afterAll(() => {
    for (const [name, descriptor] of descriptors) if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor)
  })

  // Newest first: note i is the i-th card; the first two are pinned.
  const many = Array.from({ length: 5000 }, (_, i) =>
    note({ id: i + 1, title: `not ${i}`, content: `içerik ${i}`, isPinned: i < 2, updatedAt: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString() }),
  )
  const titles = (wrapper: Awaited<ReturnType<typeof mountView>>) =>
    wrapper.findAll('[data-test="note-card"]').map((card) => card.find('.notes__card-title').text())
  const serveMany = () => serving({ '/notes': ok(many), '/notes/folders': ok([]), '/notes/telegram/status': ok({ isLinked: false }) })

  it('draws only the cards on screen, under their headings, and a far card\'s buttons act on its own note', async () => {
    serveMany()
    api.post.mockResolvedValue(ok())
    const wrapper = await mountView()
    expect(wrapper.findAll('.notes__heading').map((heading) => heading.text())).toEqual(['Sabitlenmiş', 'Diğer Notlar'])
    expect(titles(wrapper).slice(0, 3)).toEqual(['not 0', 'not 1', 'not 2'])
    expect(titles(wrapper).length).toBeLessThan(100)

    const pane = wrapper.find('.notes__main')
    pane.element.scrollTop = 1000 * 190
    await pane.trigger('scroll')
    const far = titles(wrapper)
    expect(far.length).toBeLessThan(100)
    expect(far).not.toContain('not 0')
    const shown = Number(far[0].slice(4))
    expect(shown).toBeGreaterThan(3500)
    // Four to a row: the cards drawn are a run of whole rows.
    expect(far).toEqual(Array.from({ length: far.length }, (_, i) => `not ${shown + i}`))
    await wrapper.findAll('[data-test="pin-note"]')[5].trigger('click')
    await flushPromises()
    expect(api.post).toHaveBeenCalledWith(`/notes/${shown + 5 + 1}/pin`)
    wrapper.unmount()
  })

  it('the drawn cards are items of one list that tell their place among all the cards and its length', async () => {
    serveMany()
    const wrapper = await mountView()
    const places = () =>
      wrapper
        .findAll('[role=list] [role=listitem]')
        .map((card): [string, string | undefined, string | undefined] => [card.find('.notes__card-title').text(), card.attributes('aria-posinset'), card.attributes('aria-setsize')])
    // Pinned ones first, then the others under their own heading, counted on.
    expect(places().slice(0, 3)).toEqual([['not 0', '1', '5000'], ['not 1', '2', '5000'], ['not 2', '3', '5000']])
    const pane = wrapper.find('.notes__main')
    pane.element.scrollTop = 1000 * 190
    await pane.trigger('scroll')
    const far = places()
    expect(Number(far[0][1])).toBeGreaterThan(3500)
    expect(far).toEqual(far.map(([title]) => [title, String(Number(title.slice(4)) + 1), '5000']))
    wrapper.unmount()
  })

  it('a search narrows the thousands to the cards that match', async () => {
    serveMany()
    const wrapper = await mountView()
    await wrapper.find('[data-test="search"]').setValue('içerik 4321')
    expect(titles(wrapper)).toEqual(['not 4321'])
    await wrapper.find('[data-test="search"]').setValue('yok böyle')
    expect(wrapper.find('[data-test="empty"]').exists()).toBe(true)
    expect(titles(wrapper)).toEqual([])
    wrapper.unmount()
  })
})
