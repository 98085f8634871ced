import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), del: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))

const { hostColor, hostColors, readHostColors, setHostColor, HOST_COLORS_KEY } = await import('./hostColors')
const { databaseConnectionData, redisConnectionData, sshConnectionData, missingFieldsText, profileName, factsLine } =
  await import('./connectionData')
const { savedConnectionsApi, useSavedConnections } = await import('./savedConnections')
const SavedConnectionList = (await import('./SavedConnectionList.vue')).default

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial))
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  } as Storage
}

beforeEach(() => {
  for (const host of Object.keys(hostColors)) delete hostColors[host]
  vi.clearAllMocks()
})

describe('host colours', () => {
  it.each([
    ['', '#2DD4BF'],
    ['a', '#60A5FA'], // 97 mod 12 = 1
    // 32-bit wrap-around: the hash of a long host must stay unsigned
    ['db-production-eu-west-1.internal.example.com', null],
  ])('hostColor(%j)', (host, expected) => {
    const color = hostColor(host)
    if (expected) expect(color).toBe(expected)
    else expect(color).toMatch(/^#[0-9A-F]{6}$/)
  })

  it('keeps a set colour per exact host text and writes the whole map', () => {
    const storage = memoryStorage()
    setHostColor('Server', '#F97316', storage)
    setHostColor('', '#F97316', storage)
    expect(hostColor('Server')).toBe('#F97316')
    expect(hostColor('server')).not.toBe('#F97316')
    expect(JSON.parse(storage.getItem(HOST_COLORS_KEY)!)).toEqual({ Server: '#F97316' })
  })

  it.each([['not json'], ['[1,2]'], ['{"h":"red","g":"#123456"}']])('reads bad storage %j as far as it is valid', (raw) => {
    const colors = readHostColors(memoryStorage({ [HOST_COLORS_KEY]: raw }))
    expect(colors).toEqual(raw.includes('#123456') ? { g: '#123456' } : {})
  })
})

describe('connectionData builders', () => {
  it('database: port 5432 for every type when empty, 0 or not a number; password only when ticked', () => {
    const form = { dbType: 'mysql', host: 'h', port: '', database: 'd', username: 'u', password: 'p' }
    expect(databaseConnectionData(form)).toEqual({ dbType: 'mysql', host: 'h', port: 5432, database: 'd', username: 'u' })
    expect(databaseConnectionData({ ...form, port: 'x', savePassword: true })).toMatchObject({ port: 5432, password: 'p' })
    expect(databaseConnectionData({ ...form, port: 3307 }).port).toBe(3307)
  })

  it('redis: cluster keys only in cluster mode, blank nodes dropped', () => {
    const form = { host: 'r', port: 0, db: 'x', username: '', password: 'p', nodes: 'a:1\n' }
    expect(redisConnectionData(form)).toEqual({ host: 'r', port: 6379, db: 0 })
    expect(redisConnectionData({ ...form, cluster: true, nodes: ' \n\n ' })).toEqual({ host: 'r', port: 6379, db: 0, cluster: true })
    expect(redisConnectionData({ ...form, cluster: true, nodes: ' b:2 \n\nc:3', db: '3', savePassword: true })).toEqual({
      host: 'r',
      port: 6379,
      db: 3,
      password: 'p',
      cluster: true,
      nodes: ['b:2', 'c:3'],
    })
  })

  it('ssh: port 22 by default; key and password only when their boxes are ticked', () => {
    const form = { host: 'h', port: 'abc', username: 'u', password: 'pw', privateKey: 'KEY' }
    expect(sshConnectionData(form)).toEqual({ host: 'h', port: 22, username: 'u' })
    expect(sshConnectionData({ ...form, saveKey: true, savePassword: true })).toEqual({
      host: 'h',
      port: 22,
      username: 'u',
      password: 'pw',
      privateKey: 'KEY',
    })
  })

  it.each([
    ['ssh', { host: 'h', username: ' ' }, 'Host ve kullanıcı adı gerekli'],
    ['database', { host: 'h', database: '', username: 'u' }, 'Host, veritabanı ve kullanıcı gerekli'],
    ['redis', { host: '' }, 'Host gerekli'],
    ['redis', { host: 'h' }, null],
  ] as const)('%s form %j needs its fields', (type, form, text) => {
    expect(missingFieldsText(type, form)).toBe(text)
  })

  it('default names and facts lines', () => {
    expect(profileName('ssh', { name: ' ' }, { username: 'u', host: 'h' })).toBe('u@h')
    expect(profileName('database', {}, { database: 'd', host: 'h' })).toBe('d@h')
    expect(profileName('redis', {}, { host: 'h', port: 6379 })).toBe('h:6379')
    const redis = (connectionData: Record<string, unknown>) => factsLine('redis', { id: 1, name: '', connectionData })
    expect(redis({ host: 'h', port: 1 })).toBe('h:1 · db0')
    expect(redis({ host: 'h', port: 1, cluster: true, nodes: ['a', ' '] })).toBe('h:1 · cluster · 2 düğüm')
  })
})

describe('saved profiles', () => {
  it('sends the paths and body of each type, the id encoded', async () => {
    api.get.mockResolvedValue({ ok: true, status: 200, data: [] })
    api.post.mockResolvedValue({ ok: true, status: 201 })
    api.del.mockResolvedValue({ ok: true, status: 200 })
    const redis = savedConnectionsApi('redis')
    await redis.list()
    await redis.save('n', { host: 'h' })
    await redis.remove('a/b')
    expect(api.get).toHaveBeenCalledWith('/connections/type/redis')
    expect(api.post).toHaveBeenCalledWith('/connections', { type: 'redis', name: 'n', connectionData: { host: 'h' } })
    expect(api.del).toHaveBeenCalledWith('/connections/a%2Fb')
  })

  it('shows a non-list or failed answer as an empty list and keeps the list after a failed save', async () => {
    const saved = useSavedConnections('database')
    api.get.mockResolvedValueOnce({ ok: true, status: 200, data: [{ id: 1, name: 'x', connectionData: {} }] })
    await saved.load()
    expect(saved.profiles.value).toHaveLength(1)
    api.post.mockResolvedValueOnce({ ok: false, status: 500, error: 'x' })
    expect(await saved.save('n', {})).toBe('Kaydedilemedi')
    expect(saved.profiles.value).toHaveLength(1)
    api.get.mockResolvedValueOnce({ ok: true, status: 200, data: { items: [] } })
    await saved.load()
    expect(saved.profiles.value).toEqual([])
    api.del.mockResolvedValueOnce({ ok: false, status: 404, error: 'x' })
    expect(await saved.remove({ id: 1, name: '', connectionData: {} })).toBe('Silinemedi')
  })

  it('a slow load answered after a later one does not bring back a deleted profile', async () => {
    const saved = useSavedConnections('database')
    let answerFirst = (_: unknown) => {}
    api.get.mockReturnValueOnce(new Promise((resolve) => (answerFirst = resolve)))
    const first = saved.load()
    api.del.mockResolvedValueOnce({ ok: true, status: 200 })
    api.get.mockResolvedValueOnce({ ok: true, status: 200, data: [] })
    expect(await saved.remove({ id: 1, name: 'x', connectionData: {} })).toBe('Silindi')
    answerFirst({ ok: true, status: 200, data: [{ id: 1, name: 'x', connectionData: {} }] })
    await first
    expect(saved.profiles.value).toEqual([])
  })

  it('list: colour picked from the palette shows on the row; deleting asks first', async () => {
    const profile = { id: 7, name: '', connectionData: { host: 'pg', username: 'u', database: 'shop' } }
    const wrapper = mount(SavedConnectionList, { props: { type: 'database', profiles: [profile] } })
    expect(wrapper.get('[data-test=saved-name]').text()).toBe('shop')
    expect(wrapper.get('[data-test=saved-facts]').text()).toBe('u@pg/shop')
    await wrapper.get('[data-test=saved-dot]').trigger('click')
    await wrapper.findAll('.saved__swatch')[11].trigger('click')
    expect(hostColor('pg')).toBe('#F97316')
    expect(wrapper.find('[data-test=saved-palette]').exists()).toBe(false)
    await wrapper.get('[data-test=saved-delete]').trigger('click')
    expect(wrapper.emitted('remove')).toBeUndefined()
    expect(wrapper.text()).toContain('“pg” silinsin mi?')
    await wrapper.get('[data-test=confirm]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('remove')).toEqual([[profile]])
    expect(wrapper.emitted('connect')).toBeUndefined()
  })
})
