import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

const db = vi.hoisted(() => ({
  connect: vi.fn(),
  tables: vi.fn(),
  columns: vi.fn(),
  query: vi.fn(),
  tableRows: vi.fn(),
  insert: vi.fn(),
  update: vi.fn(),
  del: vi.fn(),
  close: vi.fn(),
  schemas: vi.fn(),
  runScript: vi.fn(),
}))
vi.mock('./databaseApi', () => ({ databaseApi: db }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), isShell: () => true }))
// The editor as a text area: typing emits the text, Ctrl+Enter emits "run", as CodeMirror's keymap does.
vi.mock('./SqlEditor.vue', () => ({
  default: {
    props: ['modelValue', 'schema'],
    emits: ['update:modelValue', 'run'],
    template: `<textarea data-test="sql-editor" :value="modelValue" @input="$emit('update:modelValue', $event.target.value)" @keydown.ctrl.enter="$emit('run')" />`,
  },
}))
const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const files = vi.hoisted(() => ({ save: vi.fn(), writeFile: vi.fn() }))
vi.mock('@/platform/dialog', () => ({ open: vi.fn(), save: files.save }))
vi.mock('@/platform/fs', () => ({ readTextFile: vi.fn(), writeFile: files.writeFile }))
// Counts the cells the view writes out, to tell what a key typed in the editor redraws.
const drawn = vi.hoisted(() => ({ cells: 0 }))
vi.mock('./dbRules', async (original) => {
  const rules = await original<typeof import('./dbRules')>()
  return {
    ...rules,
    cellText: (value: unknown) => {
      drawn.cells++
      return rules.cellText(value)
    },
  }
})
const copied = vi.hoisted(() => ({ text: vi.fn(async (_text: string) => true) }))
vi.mock('@/shared/text/copyText', () => ({ copyText: copied.text }))
const { ExactNumber } = await import('./exactJson')
const { readQueryAnswer } = await import('./queryAnswer')

const { useAuthStore } = await import('@/shared/stores/auth')
const { useJobsStore } = await import('@/shared/stores/jobs')
const DatabaseView = (await import('./DatabaseView.vue')).default

const columns = [
  { name: 'id', data_type: 'integer', nullable: false, default: null, is_pk: true },
  { name: 'ad', data_type: 'text', nullable: true, default: null, is_pk: false },
]
const rowsOf = (count: number, from: number) =>
  Array.from({ length: count }, (_, i) => ({ id: from + i + 1, ad: `r${from + i + 1}` }))
// An answer as the page receives it: read from its bytes, its rows made when asked for.
const answerOf = (rows: unknown[], total: number | null = null) =>
  readQueryAnswer(new TextEncoder().encode(JSON.stringify({ columns: ['id', 'ad'], rows, affected: null, total })))

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  vi.clearAllMocks()
  api.get.mockResolvedValue({ ok: true, status: 200, data: [] })
  db.connect.mockResolvedValue(null)
  db.tables.mockResolvedValue([{ schema: 'public', name: 'kisi' }])
  db.schemas.mockResolvedValue(['public'])
  db.query.mockResolvedValue({ columns: [], rows: [], affected: null, total: null })
  db.columns.mockResolvedValue(columns)
  db.tableRows.mockImplementation(async (_s, _sc, _t, limit: number, offset: number) => answerOf(rowsOf(Math.min(limit, 250 - offset), offset), 250))
})

afterEach(() => vi.useRealTimers())

async function connected() {
  const wrapper = mount(DatabaseView, { attachTo: document.body })
  await wrapper.get('[data-test=db-host]').setValue('h')
  await wrapper.get('[data-test=db-database]').setValue('d')
  await wrapper.get('[data-test=db-username]').setValue('u')
  await wrapper.get('[data-test=db-connect]').trigger('click')
  await flushPromises()
  return wrapper
}

// The rows the data grid holds (it draws only those on screen), its header row not counted.
const rowCount = (wrapper: VueWrapper) => Number(wrapper.get('[data-test=data-grid]').attributes('aria-rowcount')) - 1

// Mounting the whole view and paging 100-row grids is slow on a loaded machine.
describe('DatabaseView', { timeout: 20_000 }, () => {
  it('connects as a job whose cancel closes the session, then pages a table of 250 rows', async () => {
    const wrapper = await connected()
    const jobs = useJobsStore()
    expect(jobs.running.map((job) => [job.id, job.label])).toEqual([['db-session', 'Veritabanı: d@h']])
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    expect(rowCount(wrapper)).toBe(100)
    await wrapper.get('[data-test=page-next]').trigger('click')
    await wrapper.get('[data-test=page-next]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=pager-text]').text()).toBe('201–250 / 250')
    expect(db.tableRows).toHaveBeenLastCalledWith(expect.any(String), 'public', 'kisi', 100, 200)
    expect(wrapper.get('[data-test=page-next]').attributes('disabled')).toBeDefined()
    await jobs.cancelPath('/server/database')
    expect(db.close).toHaveBeenCalledTimes(1)
    await flushPromises()
    expect(wrapper.find('[data-test=db-table]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('keeps the row dialog open and says so when an update touches no row', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=edit-row]').trigger('click')
    await wrapper.get('[data-test=field-ad]').setValue('')
    db.update.mockResolvedValueOnce(0)
    await wrapper.get('[data-test=row-save]').trigger('click')
    await flushPromises()
    expect(db.update).toHaveBeenCalledWith(expect.any(String), 'public', 'kisi', { id: 1 }, { ad: null })
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('0 satır etkilendi — satır bulunamadı ya da değişmedi')
    expect(wrapper.find('[data-test=row-dialog]').exists()).toBe(true)
    // Enter in a field saves, as "Kaydet" does.
    db.update.mockResolvedValueOnce(1)
    await wrapper.get('[data-test=field-ad]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(db.update).toHaveBeenCalledTimes(2)
    expect(wrapper.find('[data-test=row-dialog]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('redraws nothing of the view for a key typed into a row dialog of 1,600 fields, and saves what was typed', async () => {
    const wide = [columns[0], ...Array.from({ length: 1599 }, (_, i) => ({ ...columns[1], name: `s${i + 1}` }))]
    db.columns.mockResolvedValue(wide)
    db.tableRows.mockResolvedValue(answerOf([{ id: 1 }], 1))
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=edit-row]').trigger('click')
    expect(wrapper.findAll('[data-test=row-dialog] input')).toHaveLength(1600)
    const drawnBefore = wrapper.vm.$.subTree
    await wrapper.get('[data-test=field-s1599]').setValue('son')
    await wrapper.get('[data-test=field-s2]').setValue('iki')
    // The view drew no new tree (compared by identity: a tree is too deep to print).
    expect(wrapper.vm.$.subTree === drawnBefore).toBe(true)
    db.update.mockResolvedValueOnce(1)
    await wrapper.get('[data-test=row-save]').trigger('click')
    await flushPromises()
    expect(db.update).toHaveBeenCalledWith(expect.any(String), 'public', 'kisi', { id: 1 }, { s2: 'iki', s1599: 'son' })
    wrapper.unmount()
  })

  it('takes the next row edit while the page still reloads after the last one', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    db.tableRows.mockReturnValue(new Promise(() => {}))
    db.update.mockResolvedValue(1)
    for (const text of ['bir', 'iki']) {
      await wrapper.get('[data-test=edit-row]').trigger('click')
      await wrapper.get('[data-test=field-ad]').setValue(text)
      await wrapper.get('[data-test=row-save]').trigger('click')
      await flushPromises()
    }
    expect(db.update.mock.calls.map((call) => call[4])).toEqual([{ ad: 'bir' }, { ad: 'iki' }])
    wrapper.unmount()
  })

  it('clears the flash after 2800 ms unless a newer message replaced it', async () => {
    const wrapper = await connected()
    vi.useFakeTimers()
    const view = wrapper.vm as unknown as { say(text: string): void }
    view.say('bir')
    vi.advanceTimersByTime(2000)
    view.say('iki')
    vi.advanceTimersByTime(2000)
    await wrapper.vm.$nextTick()
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('iki')
    vi.advanceTimersByTime(800)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-test=db-flash]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('shows a failed statement on the SQL tab error line, not in the flash, and not after the session ends', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    await wrapper.get('[data-test=sql-editor]').setValue('SELEC 1')
    db.query.mockRejectedValueOnce('syntax error at or near "SELEC"\nLINE 1')
    await wrapper.get('[data-test=run-sql]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=sql-error]').text()).toContain('syntax error')
    expect(wrapper.find('[data-test=db-flash]').exists()).toBe(false)
    await wrapper.get('[data-test=db-disconnect]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=db-connect]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    expect(wrapper.find('[data-test=sql-error]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('connects on Enter in the password field and says refusals without the driver prefix', async () => {
    db.connect.mockRejectedValueOnce('Bağlantı hatası: error returned from database: database "d" does not exist')
    const wrapper = mount(DatabaseView, { attachTo: document.body })
    await wrapper.get('[data-test=db-host]').setValue('h')
    await wrapper.get('[data-test=db-database]').setValue('d')
    await wrapper.get('[data-test=db-username]').setValue('u')
    await wrapper.get('[data-test=db-password]').setValue('p')
    await wrapper.get('[data-test=db-save-password]').trigger('keydown', { key: 'Enter' })
    expect(db.connect).not.toHaveBeenCalled()
    await wrapper.get('[data-test=db-password]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(db.connect.mock.calls[0][1]).toMatchObject({ host: 'h', password: 'p' })
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('Bağlantı hatası: database "d" does not exist')

    await wrapper.get('[data-test=db-password]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    await wrapper.get('[data-test=sql-editor]').setValue('SELECT * FROM nope')
    db.query.mockRejectedValueOnce('error returned from database: relation "nope" does not exist')
    await wrapper.get('[data-test=run-sql]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test=sql-error]').text()).toBe('relation "nope" does not exist')
    wrapper.unmount()
  })

  it('exports a table to CSV with its decimals as written, a final newline, and says where the file went', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    db.query.mockResolvedValueOnce({
      columns: ['id', 'tutar'],
      rows: [{ id: 1, tutar: new ExactNumber('1250.50') }, { id: 2, tutar: new ExactNumber('300.00') }],
      affected: null,
      total: null,
    })
    files.save.mockResolvedValueOnce('/home/ayse/kisi.csv')
    await wrapper.get('[data-test=export-csv]').trigger('click')
    await flushPromises()
    expect(new TextDecoder().decode(files.writeFile.mock.calls[0][1])).toBe('id,tutar\n1,1250.50\n2,300.00\n')
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('Dışa aktarıldı: /home/ayse/kisi.csv')
    wrapper.unmount()
  })

  it('fills the form from a saved profile without a password when connecting with it fails', async () => {
    api.get.mockResolvedValue({
      ok: true,
      status: 200,
      data: [{ id: 1, name: 'iş', connectionData: { dbType: 'mysql', host: 'm', port: 3306, database: 'd', username: 'u' } }],
    })
    db.connect.mockRejectedValueOnce('Access denied for user')
    const wrapper = mount(DatabaseView)
    await flushPromises()
    await wrapper.get('[data-test=saved-row]').trigger('click')
    await flushPromises()
    expect(db.connect.mock.calls[0][1]).toMatchObject({ host: 'm', username: 'u' })
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('Access denied for user')
    expect((wrapper.get('[data-test=db-host]').element as HTMLInputElement).value).toBe('m')
    expect((wrapper.get('[data-test=db-type]').element as HTMLSelectElement).value).toBe('mysql')
    wrapper.unmount()
  })

  it('goes back to the last page when the only row of the last page is deleted', async () => {
    let total = 201
    db.tableRows.mockImplementation(async (_s, _sc, _t, limit: number, offset: number) =>
      answerOf(rowsOf(Math.max(0, Math.min(limit, total - offset)), offset), total),
    )
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=page-next]').trigger('click')
    await wrapper.get('[data-test=page-next]').trigger('click')
    await flushPromises()
    expect(rowCount(wrapper)).toBe(1)
    db.del.mockImplementation(async () => {
      total = 200
      return 1
    })
    await wrapper.get('[data-test=delete-row]').trigger('click')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(rowCount(wrapper)).toBe(100)
    expect(wrapper.get('[data-test=pager-text]').text()).toBe('101–200 / 200')
    wrapper.unmount()
  })

  it('deletes the row whose button kept the focus through a scroll, names it first, and keeps the selection on its row', async () => {
    // The table as the server holds it: a delete takes the row out of the next page read.
    let table = rowsOf(250, 0)
    db.tableRows.mockImplementation(async (_s, _sc, _t, limit: number, offset: number) => answerOf(table.slice(offset, offset + limit), table.length))
    db.del.mockImplementation(async (_id, _schema, _table, pk: { id: unknown }) => {
      table = table.filter((row) => row.id !== Number(pk.id))
      return 1
    })
    const wrapper = await connected()
    await wrapper.get('[data-test=db-table]').trigger('click')
    await flushPromises()
    const grid = wrapper.get('[data-test=data-grid]')
    const selected = () => wrapper.findAll('[data-test=grid-row][aria-selected=true]').map((row) => row.get('[role=gridcell]').text())
    await wrapper.findAll('[data-test=grid-row]')[5].trigger('click')
    expect(selected()).toEqual(['6'])

    const button = wrapper.findAll('[data-test=delete-row]')[1]
    ;(button.element as HTMLElement).focus()
    ;(grid.element as HTMLElement).scrollTop = 26 * 9
    await grid.trigger('scroll')
    expect(document.activeElement).toBe(button.element)
    await button.trigger('click')
    expect(wrapper.get('[data-test=delete-row-name]').text()).toBe('id = 2')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(db.del).toHaveBeenCalledTimes(1)
    expect(db.del.mock.lastCall?.[3]).toEqual({ id: 2 })
    // The page read again: row 6 stands where row 7 stood, and stays the one selected.
    expect(wrapper.get('[data-test=pager-text]').text()).toBe('1–100 / 249')
    expect(selected()).toEqual(['6'])
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    expect(copied.text).toHaveBeenLastCalledWith('6\tr6')
    wrapper.unmount()
  })

  it('runs a statement once however it is started again while it runs, and shows the run busy', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    const editor = wrapper.get('[data-test=sql-editor]')
    await editor.setValue('INSERT INTO t SELECT 1 FROM pg_sleep(1)')
    let answer: (value: unknown) => void = () => {}
    db.query.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const inserts = () => db.query.mock.calls.filter((call) => String(call[1]).startsWith('INSERT')).length
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await wrapper.get('[data-test=run-sql]').trigger('click')
    expect(inserts()).toBe(1)
    expect(wrapper.get('[data-test=run-sql]').attributes('disabled')).toBeDefined()
    answer({ columns: [], rows: [], affected: 1, total: null })
    await flushPromises()
    expect(wrapper.get('[data-test=run-summary]').text()).toBe('1 satır etkilendi')
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(inserts()).toBe(2)
    wrapper.unmount()
  })

  it('redraws nothing of a 10,000-row result for a key typed in the editor', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    const editor = wrapper.get('[data-test=sql-editor]')
    await editor.setValue('SELECT * FROM buyuk')
    db.query.mockResolvedValueOnce({ columns: ['id', 'ad'], rows: rowsOf(10_000, 0), affected: null, total: null })
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(wrapper.get('[data-test=run-summary]').text()).toBe('10000 satır')
    expect(wrapper.get('[data-test=result-grid]').attributes('aria-rowcount')).toBe('10001')
    expect(wrapper.findAll('[data-test=result-grid] [data-test=grid-row]').length).toBeLessThan(50)
    drawn.cells = 0
    for (const text of ['SELECT * FROM buyuk ', 'SELECT * FROM buyuk W', 'SELECT * FROM buyuk WH']) {
      await editor.setValue(text)
      await wrapper.vm.$nextTick()
    }
    expect(drawn.cells).toBe(0)
    wrapper.unmount()
  })

  it('shows, copies and exports a 200,000-row answer read from its bytes', async () => {
    const wrapper = await connected()
    await wrapper.get('[data-test=tab-query]').trigger('click')
    const editor = wrapper.get('[data-test=sql-editor]')
    await editor.setValue('SELECT * FROM buyuk')
    db.query.mockResolvedValueOnce(answerOf([null, ...rowsOf(199_999, 1)]))
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(wrapper.get('[data-test=run-summary]').text()).toBe('200000 satır')
    const grid = wrapper.get('[data-test=result-grid]')
    expect(grid.findAll('[data-test=grid-row]').length).toBeLessThan(50)
    expect(grid.findAll('[data-test=grid-row]')[1].text()).toBe('2r2')
    await grid.trigger('keydown', { key: 'a', ctrlKey: true })
    await grid.trigger('keydown', { key: 'c', ctrlKey: true })
    const lines = copied.text.mock.lastCall![0].split('\n')
    expect([lines.length, lines[0], lines[199_999]]).toEqual([200_000, 'NULL\tNULL', '200000\tr200000'])
    files.save.mockResolvedValueOnce('/home/ayse/sorgu.csv')
    await wrapper.get('[data-test=export-csv]').trigger('click')
    await flushPromises()
    const csv = new TextDecoder().decode(files.writeFile.mock.calls[0][1]).split('\n')
    expect([csv.length, csv[0], csv[1], csv[200_000]]).toEqual([200_002, 'id,ad', ',', '200000,r200000'])
    wrapper.unmount()
  })

  it('imports a file whole and shows the rows it changed, or the back end\'s text with the lists read again', async () => {
    const { open } = await import('@/platform/dialog')
    const { readTextFile } = await import('@/platform/fs')
    const file = 'DELIMITER ;;\nCREATE TRIGGER t BEFORE INSERT ON kisi FOR EACH ROW BEGIN END;;\n'
    vi.mocked(open).mockResolvedValue('/home/ayse/dump.sql')
    vi.mocked(readTextFile).mockResolvedValue(file)
    const wrapper = await connected()
    db.runScript.mockResolvedValueOnce(3)
    await wrapper.get('[data-test=import]').trigger('click')
    await flushPromises()
    expect(db.runScript).toHaveBeenLastCalledWith(expect.any(String), file)
    expect(wrapper.get('[data-test=db-flash]').text()).toBe('İçe aktarıldı (3 satır etkilendi)')

    const failure = '3. satırdaki ifade çalışmadı: error returned from database: boom. Ondan önce 2 ifade çalıştı: hepsi veritabanında kaldı.'
    db.runScript.mockRejectedValueOnce(failure)
    db.tables.mockClear()
    db.tables.mockResolvedValueOnce([{ schema: 'public', name: 'kisi' }, { schema: 'public', name: 'yeni' }])
    await wrapper.get('[data-test=import]').trigger('click')
    await flushPromises()
    // The driver's English words go, the line and the count stay.
    expect(wrapper.get('[data-test=db-flash]').text()).toBe(failure.replace('error returned from database: ', ''))
    expect(db.tables).toHaveBeenCalledTimes(1)
    expect(wrapper.findAll('[data-test=db-table]').length).toBe(2)
    wrapper.unmount()
  })

  it('opens one session when a second connect comes while the first is still connecting', async () => {
    let opened: () => void = () => {}
    db.connect.mockImplementationOnce(() => new Promise((resolve) => (opened = () => resolve(null))))
    const wrapper = mount(DatabaseView, { attachTo: document.body })
    await wrapper.get('[data-test=db-host]').setValue('h')
    await wrapper.get('[data-test=db-database]').setValue('d')
    await wrapper.get('[data-test=db-username]').setValue('u')
    const view = wrapper.vm as unknown as { connect(target: object): Promise<boolean> }
    const first = view.connect({ host: 'h', database: 'd', username: 'u' })
    expect(await view.connect({ host: 'h2', database: 'd', username: 'u' })).toBe(false)
    opened()
    expect(await first).toBe(true)
    expect(db.connect).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })
})
