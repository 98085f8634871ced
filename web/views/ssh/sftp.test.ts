import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const api = vi.hoisted(() => ({
  connect: vi.fn(),
  realpath: vi.fn(),
  list: vi.fn(),
  download: vi.fn(),
  upload: vi.fn(),
  mkdir: vi.fn(),
  remove: vi.fn(),
  rename: vi.fn(),
  close: vi.fn(),
}))
vi.mock('./sftpApi', () => ({ sftpApi: api }))
const local = vi.hoisted(() => ({ mkdir: vi.fn(), open: vi.fn(), openPath: vi.fn() }))
vi.mock('@/platform/fs', () => ({ mkdir: local.mkdir }))
vi.mock('@/platform/path', () => ({
  downloadDir: async () => '/home/t/İndirilenler',
  join: async (...parts: string[]) => parts.join('/'),
  dirname: async (p: string) => p.slice(0, p.lastIndexOf('/')),
}))
vi.mock('@/platform/dialog', () => ({ open: local.open }))
vi.mock('@/platform/opener', () => ({ openPath: local.openPath }))

const { uploadFiles, downloadFile } = await import('./sftpTransfers')
const { sftpDownloadList } = await import('./sftpDownloadList')
const SftpPanel = (await import('./SftpPanel.vue')).default
const SftpDownloads = (await import('./SftpDownloads.vue')).default
const InputDialog = (await import('@/shared/ui/InputDialog.vue')).default
const ConfirmDialog = (await import('@/shared/ui/ConfirmDialog.vue')).default

const entry = (name: string, is_dir = false) => ({ name, is_dir, size: 10, mtime: 0, permissions: 0 })

beforeEach(() => {
  vi.resetAllMocks()
  sftpDownloadList.items.splice(0)
  for (const fn of [api.connect, api.download, api.upload, api.mkdir, api.remove, api.rename, api.close, local.mkdir]) fn.mockResolvedValue(null)
  api.realpath.mockResolvedValue('/home/t')
  api.list.mockResolvedValue([entry('.', true), entry('..', true), entry('b.txt'), entry('a', true)])
})

describe('upload loop', () => {
  it('goes on past a failing file, one at a time, and keeps the failure in the closing text', async () => {
    let running = 0
    api.upload.mockImplementation(async (_id, local: string) => {
      expect(++running).toBe(1)
      await Promise.resolve()
      running--
      if (local.endsWith('2.txt')) throw 'Yazma izni yok'
    })
    const flashes: string[] = []
    const folders = ['/a', '/b', '/']
    const text = await uploadFiles('s', ['/l/1.txt', 'C:\\x\\2.txt', '/l/3.txt'], () => folders.shift()!, (t) => flashes.push(t))
    expect(api.upload.mock.calls.map((call) => call.slice(1))).toEqual([
      ['/l/1.txt', '/a/1.txt'],
      ['C:\\x\\2.txt', '/b/2.txt'],
      ['/l/3.txt', '/3.txt'],
    ])
    expect(flashes).toEqual(['Yazma izni yok'])
    expect(text).toBe('1/3 dosya yüklenemedi: Yazma izni yok')
    expect(await uploadFiles('s', ['/l/4'], () => '/', () => undefined)).toBe('Yüklendi')
  })
})

describe('downloads', () => {
  it('writes into the "orvanedesk" folder, created first, and marks the line done under the name taken, or failed', async () => {
    // A file of that name was there already: the back end placed the download beside it.
    api.download.mockResolvedValueOnce('/home/t/İndirilenler/orvanedesk/a (1).txt')
    await downloadFile('s', '/srv', 'a.txt')
    expect(local.mkdir).toHaveBeenCalledWith('/home/t/İndirilenler/orvanedesk', { recursive: true })
    expect(api.download).toHaveBeenCalledWith('s', '/srv/a.txt', '/home/t/İndirilenler/orvanedesk/a.txt')
    api.download.mockRejectedValueOnce('Dosya yok')
    await downloadFile('s', '/', 'b.txt')
    expect(sftpDownloadList.items.map(({ id, name, localPath, status, error }) => ({ id, name, localPath, status, error }))).toEqual([
      { id: 2, name: 'b.txt', localPath: '/home/t/İndirilenler/orvanedesk/b.txt', status: 'error', error: 'Dosya yok' },
      { id: 1, name: 'a (1).txt', localPath: '/home/t/İndirilenler/orvanedesk/a (1).txt', status: 'done', error: undefined },
    ])
    // The list's head says it holds only these and where they went.
    const shown = mount(SftpDownloads)
    expect(shown.get('[data-test="sftp-downloads-where"]').text()).toMatch(/Yalnız SFTP.*Klasör: \/home\/t\/İndirilenler\/orvanedesk$/)
    shown.unmount()
  })

  it('refuses a server name that leaves the folder, on its own line, without writing', async () => {
    await downloadFile('s', '/', '../.bashrc')
    expect(api.download).not.toHaveBeenCalled()
    expect(sftpDownloadList.items[0]).toMatchObject({ status: 'error', error: expect.stringMatching(/Geçersiz dosya adı/) })
  })

  it('list operations: update of a removed item does nothing, clearFinished keeps running lines', () => {
    const a = sftpDownloadList.add('a', '/d/a')
    const b = sftpDownloadList.add('b', '/d/b')
    const c = sftpDownloadList.add('c', '/d/c')
    sftpDownloadList.update(a, { status: 'done' })
    sftpDownloadList.remove(b)
    sftpDownloadList.update(b, { status: 'done' })
    expect(sftpDownloadList.items.map((i) => i.name)).toEqual(['c', 'a'])
    sftpDownloadList.clearFinished()
    expect(sftpDownloadList.items.map((i) => i.id)).toEqual([c])
  })
})

describe('SftpPanel', () => {
  const spec = { host: 'h', port: 22, username: 'u' }
  const mountPanel = (syncPath: string | null = null) =>
    mount(SftpPanel, { props: { spec, color: '#fff', syncPath, locked: false }, attachTo: document.body })

  it.each([
    ['syncPath', '/var/log', '/home/t', '/var/log'],
    ['the home folder', null, '/home/t', '/home/t'],
    ['the root when realpath fails', null, null, '/'],
  ])('starts at %s', async (_what, syncPath, home, start) => {
    if (home === null) api.realpath.mockRejectedValue('yok')
    const panel = mountPanel(syncPath)
    await flushPromises()
    expect(api.list).toHaveBeenCalledWith(api.connect.mock.calls[0][0], start)
    panel.unmount()
  })

  it('lists folders first without "." and "..", moves by hand and follows the terminal', async () => {
    const panel = mountPanel()
    await flushPromises()
    expect(panel.findAll('[data-test="sftp-row"]').map((row) => row.attributes('data-name'))).toEqual(['a', 'b.txt'])
    await panel.find('[data-name="a"]').trigger('dblclick')
    await flushPromises()
    expect(panel.emitted('manualNav')).toHaveLength(1)
    expect(api.list).toHaveBeenLastCalledWith(expect.any(String), '/home/t/a')
    expect(panel.findAll('[data-test="sftp-crumbs"] > *').map((part) => part.text()).join(' ')).toBe('/ home / t / a')
    await panel.setProps({ syncPath: '/tmp' })
    await flushPromises()
    expect(api.list).toHaveBeenLastCalledWith(expect.any(String), '/tmp')
    expect(panel.emitted('manualNav')).toHaveLength(1)
    panel.unmount()
  })

  it('each instance has its own session, closed on unmount; a connect finishing after unmount is closed', async () => {
    let answer!: (v: null) => void
    api.connect.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const panel = mountPanel()
    const id = api.connect.mock.calls[0][0]
    panel.unmount()
    api.close.mockClear()
    answer(null)
    await flushPromises()
    expect(api.close).toHaveBeenCalledWith(id)
    expect(api.list).not.toHaveBeenCalled()
    api.connect.mockResolvedValue(null)
    mountPanel().unmount()
    expect(api.connect.mock.calls[1][0]).not.toBe(id)
  })

  it('renames and deletes in the folder the dialog was opened for, also after the panel moved on', async () => {
    const panel = mountPanel()
    await flushPromises()
    const followTerminal = async (syncPath: string) => {
      await panel.setProps({ syncPath })
      await flushPromises()
    }
    await panel.find('[data-name="b.txt"] [data-test="sftp-rename"]').trigger('click')
    await followTerminal('/first')
    panel.findAllComponents(InputDialog)[1].vm.$emit('confirm', 'c.txt')
    await panel.find('[data-name="b.txt"] [data-test="sftp-delete"]').trigger('click')
    await followTerminal('/second')
    panel.findComponent(ConfirmDialog).vm.$emit('confirm')
    await flushPromises()
    expect(api.rename).toHaveBeenCalledWith(expect.any(String), '/home/t/b.txt', '/home/t/c.txt')
    expect(api.remove).toHaveBeenCalledWith(expect.any(String), '/first/b.txt', false)
    panel.unmount()
  })

  it('draws only the rows on screen of a folder of 50,000 entries; a scrolled-to row keeps its own actions', async () => {
    const names = Array.from({ length: 50_000 }, (_, i) => `f${String(i).padStart(5, '0')}.txt`)
    api.list.mockResolvedValue([entry('alt', true), ...names.map((name) => entry(name))])
    const panel = mountPanel()
    await flushPromises()
    const drawn = () => panel.findAll('[data-test="sftp-row"]').map((row) => row.attributes('data-name'))
    expect(drawn()[0]).toBe('alt')
    expect(drawn().length).toBeLessThan(100)
    // Scrolled to the 30,001st file (the folder comes first, each row 24 px high).
    const list = panel.find('[data-test="virtual-list"]')
    list.element.scrollTop = 30_001 * 24
    await list.trigger('scroll')
    expect(drawn()).toContain('f30000.txt')
    expect(drawn()).not.toContain('f00000.txt')
    expect(drawn().length).toBeLessThan(100)
    const row = panel.find('[data-name="f30000.txt"]')
    expect(row.findAll('button').map((button) => button.attributes('aria-label'))).toEqual(['f30000.txt indir', 'f30000.txt yeniden adlandır', 'f30000.txt sil'])
    await row.find('[data-test="sftp-delete"]').trigger('click')
    panel.findComponent(ConfirmDialog).vm.$emit('confirm')
    await flushPromises()
    expect(api.remove).toHaveBeenCalledWith(expect.any(String), '/home/t/f30000.txt', false)
    panel.unmount()
  })

  it('shows a failed connection and keeps showing it', async () => {
    api.connect.mockRejectedValue('Kimlik doğrulama başarısız')
    const panel = mountPanel()
    await flushPromises()
    expect(panel.find('[data-test="sftp-error"]').text()).toBe('Kimlik doğrulama başarısız')
    panel.unmount()
  })
})
