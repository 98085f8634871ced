// The calling conventions of the shell plug-in modules: which command each function sends, with
// which arguments or bytes and headers, and how it reads the answer.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import * as app from './app'
import * as dialog from './dialog'
import * as fs from './fs'
import * as notification from './notification'
import * as opener from './opener'
import * as path from './path'
import * as process from './process'
import * as store from './store'
import * as win from './window'

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

function answer(...bodies: string[]) {
  for (const body of bodies) fetchMock.mockResolvedValueOnce(new Response(body, { status: 200 }))
}

/** Command, headers and body of the n-th request. */
function sent(n = 0) {
  const [url, init] = fetchMock.mock.calls[n]
  const headers = new Headers(init?.headers)
  const command = decodeURIComponent(String(url).replace('orvane://localhost/ipc/', ''))
  const isJson = headers.get('Content-Type') === 'application/json'
  return { command, headers, args: isJson ? JSON.parse(String(init?.body)) : undefined, body: init?.body }
}

function inShell() {
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: vi.fn() }))
}

beforeEach(() => {
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
  localStorage.clear()
})

describe('JSON commands', () => {
  beforeEach(inShell)

  it.each<[string, () => Promise<unknown>, string, unknown, string, unknown]>([
    ['app.getName', () => app.getName(), 'plugin:app|name', {}, '"Trevix Orvane Desk"', 'Trevix Orvane Desk'],
    ['app.getVersion', () => app.getVersion(), 'plugin:app|version', {}, '"0.1.0"', '0.1.0'],
    ['path.downloadDir', () => path.downloadDir(), 'plugin:path|resolve_directory', { directory: 'Download' }, '"/h/Downloads"', '/h/Downloads'],
    ['path.join', () => path.join('/h', 'a', 'b.txt'), 'plugin:path|join', { paths: ['/h', 'a', 'b.txt'] }, '"/h/a/b.txt"', '/h/a/b.txt'],
    ['path.dirname', () => path.dirname('/h/a'), 'plugin:path|dirname', { path: '/h/a' }, '"/h"', '/h'],
    ['fs.exists', () => fs.exists('/h/a'), 'plugin:fs|exists', { path: '/h/a' }, 'true', true],
    ['fs.mkdir', () => fs.mkdir('/h/d', { recursive: true }), 'plugin:fs|mkdir', { path: '/h/d', recursive: true }, 'null', undefined],
    ['fs.mkdir without options', () => fs.mkdir('/h/d'), 'plugin:fs|mkdir', { path: '/h/d', recursive: false }, 'null', undefined],
    ['fs.readTextFile', () => fs.readTextFile('/h/a.sql'), 'plugin:fs|read_text_file', { path: '/h/a.sql' }, '"select 1"', 'select 1'],
    ['fs.remove', () => fs.remove('/h/a'), 'plugin:fs|remove', { path: '/h/a', recursive: false }, 'null', undefined],
    ['fs.remove recursive', () => fs.remove('/h/d', { recursive: true }), 'plugin:fs|remove', { path: '/h/d', recursive: true }, 'null', undefined],
    ['dialog.open', () => dialog.open({ title: 'Dosya ekle', multiple: true, filters: [{ name: 'SQL', extensions: ['sql'] }] }),
      'plugin:dialog|open', { title: 'Dosya ekle', multiple: true, filters: [{ name: 'SQL', extensions: ['sql'] }] }, '["/a","/b"]', ['/a', '/b']],
    ['dialog.open cancelled', () => dialog.open({ directory: true, recursive: true }), 'plugin:dialog|open', { directory: true, recursive: true }, 'null', null],
    ['dialog.save', () => dialog.save({ title: 'Kaydet', defaultPath: 'arsiv.zip' }), 'plugin:dialog|save', { title: 'Kaydet', defaultPath: 'arsiv.zip' }, '"/h/arsiv.zip"', '/h/arsiv.zip'],
    ['dialog.message', () => dialog.message('Bitti', { title: 'Bilgi' }), 'plugin:dialog|message', { message: 'Bitti', title: 'Bilgi' }, 'null', undefined],
    ['opener.openUrl', () => opener.openUrl('https://example.com'), 'plugin:opener|open_url', { url: 'https://example.com' }, 'null', undefined],
    ['opener.openPath', () => opener.openPath('/h/Downloads'), 'plugin:opener|open_path', { path: '/h/Downloads' }, 'null', undefined],
    ['notification.isPermissionGranted', () => notification.isPermissionGranted(), 'plugin:notification|is_permission_granted', {}, 'true', true],
    ['notification.requestPermission', () => notification.requestPermission(), 'plugin:notification|request_permission', {}, '"granted"', 'granted'],
    ['notification.sendNotification', () => notification.sendNotification({ title: 'T', body: 'B' }), 'plugin:notification|notify', { title: 'T', body: 'B' }, 'null', undefined],
    ['window.isVisible', () => win.isVisible(), 'plugin:window|is_visible', { label: 'main' }, 'true', true],
    ['window.isFocused', () => win.isFocused(), 'plugin:window|is_focused', { label: 'main' }, 'false', false],
    ['window.isMinimized', () => win.isMinimized(), 'plugin:window|is_minimized', { label: 'main' }, 'false', false],
    ['window.setFullscreen', () => win.setFullscreen(true), 'plugin:window|set_fullscreen', { label: 'main', value: true }, 'null', undefined],
    ['process.exit', () => process.exit(), 'plugin:process|exit', { code: 0 }, 'null', undefined],
    ['process.relaunch', () => process.relaunch(), 'plugin:process|restart', {}, 'null', undefined],
  ])('%s', async (_, run, command, args, body, value) => {
    answer(body)
    await expect(run()).resolves.toEqual(value)
    expect(sent()).toMatchObject({ command, args })
  })

  it('passes the shell’s refusal on verbatim', async () => {
    fetchMock.mockResolvedValueOnce(new Response('"forbidden path: /etc/passwd"', { status: 400 }))
    await expect(fs.readTextFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd')
  })
})

describe('files written from bytes', () => {
  beforeEach(inShell)

  it('writeFile sends the bytes with the path in a header', async () => {
    answer('null')
    const bytes = new Uint8Array([1, 2, 3])
    await fs.writeFile('/h/İndirilenler/a b.txt', bytes)
    const request = sent()
    expect(request.command).toBe('plugin:fs|write_file')
    expect(request.headers.get('Content-Type')).toBe('application/octet-stream')
    expect(request.headers.get('x-fs-path')).toBe(encodeURIComponent('/h/İndirilenler/a b.txt'))
    expect(request.body).toBe(bytes)
  })

  it('a handle writes by its id and closes through the resources plug-in', async () => {
    answer('7', '3', 'null')
    const file = await fs.open('/h/big.bin', { write: true, create: true, truncate: true })
    expect(sent(0).args).toEqual({ path: '/h/big.bin', write: true, create: true, truncate: true })
    await expect(file.write(new Uint8Array([9, 9, 9]))).resolves.toBe(3)
    expect(sent(1).command).toBe('plugin:fs|write')
    expect(sent(1).headers.get('x-fs-rid')).toBe('7')
    await file.close()
    expect(sent(2)).toMatchObject({ command: 'plugin:resources|close', args: { rid: 7 } })
  })
})

describe('store', () => {
  it('inside the app loads the file once and maps get’s [value, exists]', async () => {
    inShell()
    answer('null', '["tok", true]', '[null, false]', 'null', 'true', 'null')
    const auth = await store.load('auth.json')
    expect(sent(0)).toMatchObject({ command: 'plugin:store|load', args: { path: 'auth.json' } })
    await expect(auth.get('authToken')).resolves.toBe('tok')
    await expect(auth.get('trustToken')).resolves.toBeUndefined()
    await auth.set('authToken', undefined)
    expect(sent(3).args).toEqual({ path: 'auth.json', key: 'authToken', value: null })
    await expect(auth.delete('authToken')).resolves.toBe(true)
    await auth.save()
    expect(sent(5)).toMatchObject({ command: 'plugin:store|save', args: { path: 'auth.json' } })
  })

  it('in a plain browser keeps the same keys in local storage', async () => {
    const auth = await store.load('auth.json')
    await auth.set('authToken', 'tok')
    await auth.set('items', [{ id: 1 }])
    expect(localStorage.getItem('authToken')).toBe('"tok"')
    await expect(auth.get('items')).resolves.toEqual([{ id: 1 }])
    localStorage.setItem('plain', 'not json')
    await expect(auth.get('plain')).resolves.toBe('not json')
    await expect(auth.delete('authToken')).resolves.toBe(true)
    await expect(auth.delete('authToken')).resolves.toBe(false)
    await expect(auth.get('authToken')).resolves.toBeUndefined()
    await auth.save()
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

describe('dialog.message in a plain browser', () => {
  it('falls back to the browser’s alert', async () => {
    const alert = vi.fn()
    vi.stubGlobal('alert', alert)
    await dialog.message('Merhaba')
    expect(alert).toHaveBeenCalledWith('Merhaba')
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

describe('installExternalLinks', () => {
  function click(html: string, init: MouseEventInit = {}, cancel = false) {
    document.body.innerHTML = html
    const link = document.body.querySelector('a')!
    if (cancel) link.addEventListener('click', (e) => e.preventDefault())
    // Last in line: note whether the click was taken over, then keep the test page from navigating.
    let prevented = false
    const stopNavigation = (e: Event) => {
      prevented = e.defaultPrevented
      e.preventDefault()
    }
    window.addEventListener('click', stopNavigation)
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }))
    window.removeEventListener('click', stopNavigation)
    return prevented
  }

  it.each<[string, string, MouseEventInit, boolean, boolean]>([
    ['a new-window https link', '<a href="https://example.com/x" target="_blank">x</a>', {}, false, true],
    ['a Ctrl-click on an http link', '<a href="http://example.com/">x</a>', { ctrlKey: true }, false, true],
    ['a Shift-click on a mailto link', '<a href="mailto:a@example.com">x</a>', { shiftKey: true }, false, true],
    ['a plain click in the page', '<a href="https://example.com/">x</a>', {}, false, false],
    ['a click another handler cancelled', '<a href="https://example.com/" target="_blank">x</a>', {}, true, false],
    ['a Meta-click', '<a href="https://example.com/" target="_blank">x</a>', { metaKey: true }, false, false],
    ['the middle button', '<a href="https://example.com/" target="_blank">x</a>', { button: 1 }, false, false],
    ['a javascript: link', '<a href="javascript:void(0)" target="_blank">x</a>', {}, false, false],
  ])('%s', (_, html, init, cancel, handedOver) => {
    inShell()
    answer('null')
    const remove = opener.installExternalLinks()
    const prevented = click(html, init, cancel)
    remove()
    if (handedOver) {
      expect(prevented).toBe(true)
      expect(sent()).toMatchObject({ command: 'plugin:opener|open_url', args: { url: document.querySelector('a')!.href } })
    } else {
      expect(fetchMock).not.toHaveBeenCalled()
    }
  })
})
