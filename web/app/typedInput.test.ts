// Nothing typed is lost to a click or a key: a dialog holding what the user typed closes on
// Escape or a click beside it only after asking; untouched, it closes at once. A suggestion list
// inside a dialog takes its own Escape.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import type { Component } from 'vue'
import { pressEscape } from '@/shared/testing/keys'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), del: vi.fn(), upload: vi.fn(), getBlob: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const db = vi.hoisted(() => ({ connect: vi.fn(), close: vi.fn(), tables: vi.fn(), schemas: vi.fn(), columns: vi.fn(), query: vi.fn(), tableRows: vi.fn() }))
vi.mock('@/views/db/databaseApi', () => ({ databaseApi: db }))
vi.mock('@/views/db/SqlEditor.vue', () => ({ default: { props: ['modelValue', 'schema'], template: '<textarea />' } }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), isShell: () => true }))

const { useAuthStore } = await import('@/shared/stores/auth')
const NotesView = (await import('@/views/notes/NotesView.vue')).default
const MailView = (await import('@/views/mail/MailView.vue')).default
const DatabaseView = (await import('@/views/db/DatabaseView.vue')).default

const ok = (data?: unknown) => ({ ok: true, status: 200, data })

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  for (const fn of [...Object.values(api), ...Object.values(db)]) fn.mockReset()
  api.get.mockImplementation(async (path: string) => {
    if (path === '/mail/sessions') return ok([{ id: 'ms-1', email: 'a@x' }])
    if (path.startsWith('/mail/messages/')) return ok({ messages: [], totalCount: 0, unreadCount: 0 })
    return ok([])
  })
  db.connect.mockResolvedValue(null)
  db.tables.mockResolvedValue([])
  db.schemas.mockResolvedValue(['public'])
  db.query.mockResolvedValue({ columns: [], rows: [], affected: null, total: null })
})

async function show(view: Component): Promise<VueWrapper> {
  const wrapper = mount(view, { global: { plugins: [PrimeVue], directives: { tooltip: Tooltip } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
async function click(wrapper: VueWrapper, selector: string) {
  await wrapper.get(selector).trigger('click')
  await flushPromises()
}

interface TypedDialog {
  /** Shows the view with the dialog open and nothing typed yet. */
  open: () => Promise<VueWrapper>
  dialog: string
  field: string
}

const dialogs: Record<string, TypedDialog> = {
  'the note editor': {
    open: async () => {
      const wrapper = await show(NotesView)
      await click(wrapper, '[data-test=new-note]')
      return wrapper
    },
    dialog: '[data-test=note-editor]',
    field: '[data-test=editor-content]',
  },
  'mail compose': {
    open: async () => {
      const wrapper = await show(MailView)
      await click(wrapper, '[data-test=open-session]')
      await click(wrapper, '[data-test=new-message]')
      return wrapper
    },
    dialog: '[data-test=compose]',
    field: '[data-test=compose-body]',
  },
  '"Yeni Tablo"': {
    open: async () => {
      const wrapper = await show(DatabaseView)
      for (const [field, value] of [['db-host', 'h'], ['db-database', 'd'], ['db-username', 'u']])
        await wrapper.get(`[data-test=${field}]`).setValue(value)
      await click(wrapper, '[data-test=db-connect]')
      await click(wrapper, '[data-test=new-table]')
      return wrapper
    },
    dialog: '[data-test=new-table-dialog]',
    field: '[data-test=new-table-name]',
  },
}

const prompt = () => document.querySelector<HTMLElement>('[data-test="discard-prompt"]')
const overlayOf = (wrapper: VueWrapper, dialog: string) => wrapper.get(dialog).element.closest('.overlay') as HTMLElement

describe('a dialog holding typed input', { timeout: 30_000 }, () => {
  it.each(Object.entries(dialogs))('%s closes at once while untouched, and asks before Escape or a click beside it drops the text', async (_, { open, dialog, field }) => {
    const wrapper = await open()
    pressEscape(wrapper.get(field).element)
    await flushPromises()
    expect(wrapper.find(dialog).exists()).toBe(false)
    expect(prompt()).toBeNull()

    wrapper.unmount()
    const again = await open()
    await again.get(field).setValue('yarım kalan metin')
    pressEscape(again.get(field).element)
    await flushPromises()
    expect(prompt()?.textContent).toContain('Kaydedilmemiş değişiklikler silinsin mi?')
    prompt()!.querySelector<HTMLElement>('[data-test="discard-keep"]')!.click()
    await flushPromises()
    expect((again.get(field).element as HTMLInputElement).value).toBe('yarım kalan metin')

    overlayOf(again, dialog).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    overlayOf(again, dialog).click()
    await flushPromises()
    expect(again.find(dialog).exists()).toBe(true)
    prompt()!.querySelector<HTMLElement>('[data-test="discard-drop"]')!.click()
    await flushPromises()
    expect(again.find(dialog).exists()).toBe(false)
    expect(prompt()).toBeNull()
    again.unmount()
  })

  it('lets Escape in a column type close its suggestions and keep "Yeni Tablo" with its columns', async () => {
    const wrapper = await dialogs['"Yeni Tablo"'].open()
    const rows = () => wrapper.findAll('[data-test=new-table-row]')
    await rows()[1].get('input').setValue('ad')
    const type = rows()[1].get('.type-select input')
    await type.trigger('focus')
    expect(wrapper.find('[data-test=type-menu]').exists()).toBe(true)
    pressEscape(type.element)
    await flushPromises()
    expect(wrapper.find('[data-test=type-menu]').exists()).toBe(false)
    expect(prompt()).toBeNull()
    expect(rows().map((row) => (row.get('input').element as HTMLInputElement).value)).toEqual(['id', 'ad'])
    wrapper.unmount()
  })
})
