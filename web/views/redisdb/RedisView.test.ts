import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type DOMWrapper, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { unnamedFields } from '@/shared/testing/fields'

const redis = vi.hoisted(() => ({
  connect: vi.fn(),
  keys: vi.fn(),
  types: vi.fn(),
  get: vi.fn(),
  set: vi.fn(),
  del: vi.fn(),
  expire: vi.fn(),
  command: vi.fn(),
  console: vi.fn(),
  close: vi.fn(),
}))
vi.mock('./redisApi', () => ({ redisApi: redis }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), isShell: () => true }))
vi.mock('./JsonEditor.vue', () => ({
  default: { props: ['modelValue'], template: '<pre data-test="json-editor">{{ modelValue }}</pre>' },
}))
const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { useAuthStore } = await import('@/shared/stores/auth')
const RedisView = (await import('./RedisView.vue')).default

const values: Record<string, { keyType: string; ttl: number; value: unknown; lossy?: boolean }> = {
  j: { keyType: 'string', ttl: -1, value: '{"id":1234567890123456789,"a":[1.0]}' },
  l: { keyType: 'list', ttl: 30, value: ['a', 'b', 'a'] },
  ending: { keyType: 'string', ttl: 0, value: 'x' },
  bin: { keyType: 'string', ttl: -1, value: 'ab\uFFFD', lossy: true },
  h: { keyType: 'hash', ttl: -1, value: { 'f\uFFFD': 'v', g: 'w' }, lossy: true },
  crlf: { keyType: 'string', ttl: -1, value: '{\r\n  "a": 1\r\n}' },
}

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 't'
  vi.clearAllMocks()
  api.get.mockResolvedValue({ ok: true, status: 200, data: [] })
  redis.connect.mockResolvedValue(null)
  redis.close.mockResolvedValue(null)
  redis.keys.mockResolvedValue(['j', 'l'])
  redis.types.mockRejectedValue('NOPERM')
  redis.get.mockImplementation(async (_id: string, key: string) => values[key] ?? { keyType: 'none', ttl: -2, value: null })
  redis.command.mockResolvedValue('OK')
  redis.console.mockResolvedValue('OK')
})

async function connected(): Promise<VueWrapper> {
  const wrapper = mount(RedisView, { attachTo: document.body })
  await wrapper.get('[data-test=redis-host]').setValue('r')
  await wrapper.get('[data-test=redis-connect]').trigger('click')
  await flushPromises()
  return wrapper
}

const openKey = async (wrapper: VueWrapper, name: string) => {
  await wrapper.findAll('[data-test=tree-key]').find((row) => row.attributes('title') === name)!.trigger('click')
  await flushPromises()
}

// Mounting the whole view is slow on a loaded machine.
describe('RedisView', { timeout: 20_000 }, () => {
  it('lists keys without badges when the types call fails, and keeps a JSON value as stored until asked to format it', async () => {
    const wrapper = await connected()
    expect(wrapper.findAll('[data-test=tree-key]')).toHaveLength(2)
    expect(wrapper.find('.tree__badge').exists()).toBe(false)
    expect(wrapper.find('[data-test=redis-flash]').exists()).toBe(false)
    await openKey(wrapper, 'j')
    expect(wrapper.get('[data-test=key-ttl]').text()).toBe('TTL: ∞')
    // Valid JSON is a neutral state, not an alarm.
    const badge = wrapper.get('[data-test=json-badge]')
    expect([badge.text(), badge.classes('badge--neutral')]).toEqual(['geçerli JSON', true])
    // Opened and switched between views, the value keeps its one line.
    expect(wrapper.get('[data-test=json-editor]').text()).toBe(values.j.value)
    await wrapper.get('[data-test=mode-plain]').trigger('click')
    await wrapper.get('[data-test=mode-json]').trigger('click')
    expect(wrapper.get('[data-test=json-editor]').text()).toBe(values.j.value)
    // Saved unchanged: nothing is written.
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).not.toHaveBeenCalled()
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe('Değişiklik yok')
    // Formatted on request, the value is saved as shown, digits kept.
    await wrapper.get('[data-test=json-format]').trigger('click')
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).toHaveBeenCalledWith(expect.any(String), 'j', '{\n  "id": 1234567890123456789,\n  "a": [\n    1.0\n  ]\n}', null)
    wrapper.unmount()
  })

  it('edits a JSON text with CRLF line breaks as text, which keeps them, and will not show it in the JSON editor, which would not', async () => {
    redis.keys.mockResolvedValue(['crlf'])
    const wrapper = await connected()
    await openKey(wrapper, 'crlf')
    expect(wrapper.find('[data-test=json-editor]').exists()).toBe(false)
    await wrapper.get('[data-test=mode-json]').trigger('click')
    expect(wrapper.find('[data-test=json-editor]').exists()).toBe(false)
    expect(wrapper.get('[data-test=redis-flash]').text()).toContain('satır başı (CR)')
    const text = wrapper.get('[data-test=string-text]')
    expect((text.element as HTMLTextAreaElement).value).toBe('{\n  "a": 1\n}')
    await text.setValue('{\n  "a": 2\n}')
    redis.set.mockResolvedValueOnce(null)
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).toHaveBeenCalledWith(expect.any(String), 'crlf', '{\r\n  "a": 2\r\n}', null)
    wrapper.unmount()
  })

  it('keeps a string value being edited through "TTL uygula", and shows the lifetime it set', async () => {
    redis.keys.mockResolvedValue(['ending'])
    const wrapper = await connected()
    await openKey(wrapper, 'ending')
    await wrapper.get('[data-test=string-text]').setValue('yarım kalan değer')
    await wrapper.get('[data-test=ttl-field]').setValue(120)
    redis.expire.mockResolvedValue(null)
    redis.get.mockResolvedValueOnce({ keyType: 'string', ttl: 120, value: 'x' })
    await wrapper.get('[data-test=ttl-apply]').trigger('click')
    await flushPromises()
    expect(redis.expire).toHaveBeenCalledWith(expect.any(String), 'ending', 120)
    expect((wrapper.get('[data-test=string-text]').element as HTMLTextAreaElement).value).toBe('yarım kalan değer')
    expect((wrapper.get('[data-test=ttl-field]').element as HTMLInputElement).value).toBe('120')
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).toHaveBeenCalledWith(expect.any(String), 'ending', 'yarım kalan değer', 120)
    wrapper.unmount()
  })

  it('asks before another key drops an edited value, and keeps the edit on "Vazgeç"', async () => {
    redis.keys.mockResolvedValue(['ending', 'l'])
    const wrapper = await connected()
    await openKey(wrapper, 'ending')
    await wrapper.get('[data-test=string-text]').setValue('yarım kalan değer')
    await openKey(wrapper, 'l')
    expect(redis.get).not.toHaveBeenCalledWith(expect.any(String), 'l')
    await wrapper.get('[data-test=cancel]').trigger('click')
    expect((wrapper.get('[data-test=string-text]').element as HTMLTextAreaElement).value).toBe('yarım kalan değer')

    await openKey(wrapper, 'l')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test=list-table]').exists()).toBe(true)
    // Untouched, another key opens at once.
    await openKey(wrapper, 'ending')
    expect(wrapper.find('[data-test=confirm]').exists()).toBe(false)
    expect(wrapper.find('[data-test=string-text]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('shows a failure as an alert, apart from a success', async () => {
    const wrapper = await connected()
    redis.keys.mockRejectedValueOnce('NOPERM this user has no permissions to run the keys command')
    await wrapper.get('[data-test=redis-scan]').trigger('click')
    await flushPromises()
    const failure = wrapper.get('[data-test=redis-flash]')
    expect([failure.attributes('role'), failure.classes('flash--err')]).toEqual(['alert', true])
    await openKey(wrapper, 'j')
    await wrapper.get('[data-test=json-format]').trigger('click')
    redis.set.mockResolvedValueOnce(null)
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    const success = wrapper.get('[data-test=redis-flash]')
    expect([success.text(), success.attributes('role'), success.classes('flash--err')]).toEqual(['Kaydedildi', 'status', false])
    wrapper.unmount()
  })

  it('names its form\'s fields, connects on Enter in them, and a connect that succeeds takes the last one\'s failure away', async () => {
    const wrapper = mount(RedisView, { attachTo: document.body })
    expect(unnamedFields(wrapper.get('[data-test=redis-form]').element)).toEqual([])
    redis.connect.mockRejectedValueOnce('Bağlantı: Connection refused')
    await wrapper.get('[data-test=redis-host]').setValue('r')
    await wrapper.get('[data-test=redis-host]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe('Bağlantı: Connection refused')
    await wrapper.get('[data-test=redis-password]').setValue('doğru')
    await wrapper.get('[data-test=redis-password]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(redis.connect).toHaveBeenCalledTimes(2)
    expect(redis.connect).toHaveBeenLastCalledWith(expect.any(String), expect.objectContaining({ host: 'r', password: 'doğru' }))
    expect([wrapper.findAll('[data-test=tree-key]').length, wrapper.find('[data-test=redis-flash]').exists()]).toEqual([2, false])
    wrapper.unmount()
  })

  it('removes the clicked list element by its index and value, and says so when the list changed meanwhile', async () => {
    const wrapper = await connected()
    await openKey(wrapper, 'l')
    redis.command.mockResolvedValueOnce(0)
    await wrapper.findAll('[data-test=list-remove]')[2].trigger('click')
    await flushPromises()
    const args = redis.command.mock.calls[0][1] as string[]
    expect(args.slice(0, 1)).toEqual(['EVAL'])
    expect(args.slice(2, 6)).toEqual(['1', 'l', '2', 'a'])
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe('Liste bu arada değişmiş — yeniden yüklendi')
    wrapper.unmount()
  })

  it('asks before renaming onto an existing key and refuses to create over one', async () => {
    const wrapper = await connected()
    await openKey(wrapper, 'l')
    vi.spyOn(window, 'prompt').mockReturnValue('j')
    redis.command.mockResolvedValueOnce(0)
    await wrapper.get('[data-test=key-rename]').trigger('click')
    await flushPromises()
    expect(redis.command).toHaveBeenLastCalledWith(expect.any(String), ['RENAMENX', 'l', 'j'])
    expect(document.body.textContent).toContain('“j” zaten var')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(redis.command).toHaveBeenCalledWith(expect.any(String), ['RENAME', 'l', 'j'])

    await wrapper.get('[data-test=redis-new-key]').trigger('click')
    await wrapper.get('[data-test=new-key-name]').setValue(' j ')
    redis.command.mockResolvedValueOnce(1)
    await wrapper.get('[data-test=new-key-create]').trigger('click')
    await flushPromises()
    expect(redis.command).toHaveBeenLastCalledWith(expect.any(String), ['EXISTS', 'j'])
    expect(redis.set).not.toHaveBeenCalled()
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe('Bu adla bir anahtar zaten var')
    wrapper.unmount()
  })

  it('takes the next new key while the keys are still listed again after the last one', async () => {
    const wrapper = await connected()
    redis.keys.mockReturnValue(new Promise(() => {}))
    redis.command.mockImplementation(async (_id: string, args: string[]) => (args[0] === 'EXISTS' ? 0 : 'OK'))
    for (const name of ['bir', 'iki']) {
      await wrapper.get('[data-test=redis-new-key]').trigger('click')
      await wrapper.get('[data-test=new-key-name]').setValue(name)
      await wrapper.get('[data-test=new-key-create]').trigger('click')
      await flushPromises()
    }
    expect(redis.set.mock.calls.map((call) => call[1])).toEqual(['bir', 'iki'])
    wrapper.unmount()
  })

  it('runs console commands, rescans after writes, and forgets the history on disconnect', async () => {
    const wrapper = await connected()
    redis.keys.mockClear()
    await wrapper.get('[data-test=console-input]').setValue(`SET "a b" 'c d'`)
    await wrapper.get('[data-test=console-run]').trigger('click')
    await flushPromises()
    expect(redis.console).toHaveBeenCalledWith(expect.any(String), ['SET', 'a b', 'c d'])
    expect(redis.keys).toHaveBeenCalledTimes(1)
    redis.console.mockRejectedValueOnce('ERR unknown command')
    await wrapper.get('[data-test=console-input]').setValue('NOPE')
    await wrapper.get('[data-test=console-run]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('[data-test=console-result]').map((node) => node.text())).toEqual(['OK', 'ERR unknown command'])
    await wrapper.get('[data-test=redis-disconnect]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test=redis-connect]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('[data-test=console-result]')).toHaveLength(0)
    wrapper.unmount()
  })

  it('runs a console command once however it is started again while it runs, and keeps what is typed meanwhile', async () => {
    const wrapper = await connected()
    let answer: (value: unknown) => void = () => {}
    redis.console.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const field = wrapper.get('[data-test=console-input]')
    await field.setValue('INCR n')
    await field.trigger('keydown', { key: 'Enter' })
    await field.trigger('keydown', { key: 'Enter' })
    await wrapper.get('[data-test=console-run]').trigger('click')
    expect(redis.console).toHaveBeenCalledTimes(1)
    expect(wrapper.get('[data-test=console-run]').attributes('disabled')).toBeDefined()
    await field.setValue('GET n')
    answer(1)
    await flushPromises()
    expect(wrapper.findAll('[data-test=console-result]').map((node) => node.text())).toEqual(['1'])
    expect((field.element as HTMLInputElement).value).toBe('GET n')
    wrapper.unmount()
  })

  it('lists 100,000 keys under one prefix drawing only the lines on screen; a far key opens and deletes itself', async () => {
    redis.keys.mockResolvedValue(Array.from({ length: 100_000 }, (_, i) => `big:${i}`))
    const wrapper = await connected()
    const drawn = () => wrapper.findAll('[data-test=tree-key]').map((row) => row.attributes('title'))
    await wrapper.get('[data-test=tree-folder]').trigger('click')
    expect(drawn()[0]).toBe('big:0')
    expect(drawn().length).toBeLessThan(100)
    // Line 0 is the folder, each line 24 px high.
    const tree = wrapper.get('.tree')
    tree.element.scrollTop = 60_000 * 24
    await tree.trigger('scroll')
    expect(drawn()).toContain('big:59999')
    expect(drawn()).not.toContain('big:0')
    expect(drawn().length).toBeLessThan(100)
    const row = wrapper.findAll('[data-test=tree-key]').find((line) => line.attributes('title') === 'big:59999')!
    await row.trigger('click')
    await flushPromises()
    expect(redis.get).toHaveBeenLastCalledWith(expect.any(String), 'big:59999')
    await row.get('[data-test=tree-delete]').trigger('click')
    expect(document.body.textContent).toContain('“big:59999” silinsin mi?')
    redis.del.mockResolvedValue(null)
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(redis.del).toHaveBeenCalledWith(expect.any(String), 'big:59999')
    expect(drawn()).not.toContain('big:59999')
    tree.element.scrollTop = 0
    await tree.trigger('scroll')
    expect(wrapper.get('[data-test=tree-folder] .tree__count').text()).toBe('99999')
    wrapper.unmount()
  })

  // Typed, not written yet: an input event without the change that leaving the field brings.
  async function typeInto(field: DOMWrapper<Element>, text: string) {
    ;(field.element as HTMLInputElement).value = text
    await field.trigger('input')
  }

  // Rows 30 px high; happy-dom lays nothing out, so a scroll position names the first row drawn.
  async function scrollValueTo(wrapper: VueWrapper, row: number) {
    const list = wrapper.get('[role=table] [data-test=virtual-list]')
    list.element.scrollTop = row * 30
    await list.trigger('scroll')
  }

  it('draws a hash of 100,000 fields a screen at a time; a far row deletes its own field and an edit scrolled away stays with its field', async () => {
    const fields = Object.fromEntries(Array.from({ length: 100_000 }, (_, i) => [`f${i}`, `v${i}`]))
    redis.keys.mockResolvedValue(['h', 'j'])
    redis.get.mockImplementation(async (_id: string, key: string) => (key === 'h' ? { keyType: 'hash', ttl: -1, value: fields } : values[key]))
    const wrapper = await connected()
    await openKey(wrapper, 'h')
    const field = (name: string) => wrapper.find(`[aria-label="${name} alanının değeri"]`)
    expect(wrapper.findAll('[data-test=hash-row]').length).toBeLessThan(100)
    await typeInto(field('f0'), 'yeni değer')

    await scrollValueTo(wrapper, 70_000)
    expect(field('f0').exists()).toBe(false)
    expect(wrapper.findAll('[data-test=hash-row]').length).toBeLessThan(100)
    expect((field('f70000').element as HTMLInputElement).value).toBe('v70000')
    const far = wrapper.findAll('[data-test=hash-row]').find((row) => row.text().startsWith('f70001'))!
    await far.get('[data-test=hash-remove]').trigger('click')
    await flushPromises()
    expect(redis.command).toHaveBeenCalledWith(expect.any(String), ['HDEL', 'h', 'f70001'])

    // Unwritten, the edit keeps the key from being left without a question.
    await openKey(wrapper, 'j')
    expect(wrapper.find('[data-test=confirm]').exists()).toBe(true)
    await wrapper.get('[data-test=cancel]').trigger('click')

    await scrollValueTo(wrapper, 0)
    expect((field('f0').element as HTMLInputElement).value).toBe('yeni değer')
    expect((field('f1').element as HTMLInputElement).value).toBe('v1')
    // Left after its change, the field is written once, and shows what was typed meanwhile.
    let answer: (value: unknown) => void = () => {}
    redis.command.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    await field('f0').trigger('change')
    await field('f0').trigger('blur')
    await flushPromises()
    expect((field('f0').element as HTMLInputElement).value).toBe('yeni değer')
    answer(0)
    await flushPromises()
    expect(redis.command.mock.calls.filter((call) => call[1][0] === 'HSET')).toEqual([[expect.any(String), ['HSET', 'h', 'f0', 'yeni değer']]])
    wrapper.unmount()
  })

  it('writes a list element typed into and scrolled away only over the value it was typed over, and keeps it when the write fails', async () => {
    const items = Array.from({ length: 100_000 }, (_, i) => `e${i % 3}`)
    redis.keys.mockResolvedValue(['big'])
    redis.get.mockResolvedValue({ keyType: 'list', ttl: -1, value: items })
    const wrapper = await connected()
    await openKey(wrapper, 'big')
    const field = (index: number) => wrapper.find(`[aria-label="${index}. öğenin değeri"]`)
    expect(wrapper.findAll('[data-test=list-row]').length).toBeLessThan(100)
    await scrollValueTo(wrapper, 50_000)
    await typeInto(field(50_001), 'değişti')
    await scrollValueTo(wrapper, 0)
    expect(field(50_001).exists()).toBe(false)
    await scrollValueTo(wrapper, 50_000)
    expect([(field(50_000).element as HTMLInputElement).value, (field(50_001).element as HTMLInputElement).value]).toEqual(['e2', 'değişti'])

    redis.command.mockRejectedValueOnce('READONLY You can\'t write against a read only replica.')
    await field(50_001).trigger('change')
    await flushPromises()
    expect(wrapper.get('[data-test=redis-flash]').text()).toContain('READONLY')
    expect((field(50_001).element as HTMLInputElement).value).toBe('değişti')
    redis.command.mockResolvedValueOnce(1)
    await field(50_001).trigger('blur')
    await flushPromises()
    const args = redis.command.mock.calls[1][1] as string[]
    expect([args[0], ...args.slice(3)]).toEqual(['EVAL', 'big', '50001', 'e0', 'değişti'])
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe('Güncellendi')
    wrapper.unmount()
  })

  it('names every button, icon-only ones included, with each kind of value and the new-key dialog open', async () => {
    const kinds = {
      l: { keyType: 'list', ttl: -1, value: ['a'] },
      s: { keyType: 'set', ttl: -1, value: ['a'] },
      h: { keyType: 'hash', ttl: -1, value: { f: 'v' } },
      z: { keyType: 'zset', ttl: -1, value: [{ member: 'm', score: 1 }] },
    }
    const unnamed = () =>
      [...document.querySelectorAll('button')].filter((button) => !button.textContent?.trim() && !button.getAttribute('aria-label')).map((button) => button.outerHTML)
    const disconnected = mount(RedisView, { attachTo: document.body })
    await disconnected.get('[data-test=redis-cluster]').setValue(true)
    await disconnected.findAll('button').find((button) => button.text() === 'Düğüm ekle')!.trigger('click')
    expect(unnamed()).toEqual([])
    disconnected.unmount()

    redis.keys.mockResolvedValue(Object.keys(kinds))
    redis.get.mockImplementation(async (_id: string, key: string) => kinds[key as keyof typeof kinds])
    const wrapper = await connected()
    for (const key of Object.keys(kinds)) {
      await openKey(wrapper, key)
      expect(unnamed()).toEqual([])
    }
    await wrapper.get('[data-test=redis-new-key]').trigger('click')
    for (const type of ['list', 'hash', 'zset']) {
      await wrapper.get('[data-test=new-key-type]').setValue(type)
      expect(unnamed()).toEqual([])
    }
    wrapper.unmount()
  })

  it('keeps a lifetime of under a second on save, and writes nothing back by a text read changed', async () => {
    redis.keys.mockResolvedValue(['ending', 'bin', 'h'])
    const wrapper = await connected()
    await openKey(wrapper, 'ending')
    await wrapper.get('[data-test=string-text]').setValue('y')
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).toHaveBeenCalledWith(expect.any(String), 'ending', 'y', 1)

    await openKey(wrapper, 'bin')
    await wrapper.get('[data-test=string-save]').trigger('click')
    await flushPromises()
    expect(redis.set).toHaveBeenCalledTimes(1)
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe(
      'Bu değer UTF-8 olmayan baytlar içeriyor ve tam okunamadı; buradan kaydedilemez',
    )

    await openKey(wrapper, 'h')
    const [changed, plain] = wrapper.findAll('[data-test=hash-remove]')
    await changed.trigger('click')
    await flushPromises()
    expect(redis.command).not.toHaveBeenCalled()
    expect(wrapper.get('[data-test=redis-flash]').text()).toBe(
      'Bu ad UTF-8 olmayan baytlar içeriyor ve tam okunamadı; buradan değiştirilemez',
    )
    await plain.trigger('click')
    await flushPromises()
    expect(redis.command).toHaveBeenCalledWith(expect.any(String), ['HDEL', 'h', 'g'])
    wrapper.unmount()
  })
})
