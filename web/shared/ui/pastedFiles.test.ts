import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { pastedFiles } from './pastedFiles'

const SIGNATURES: [string, number[], string, string][] = [
  ['PNG', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1], 'görüntü.png', 'image/png'],
  ['JPEG', [0xff, 0xd8, 0xff, 0xe0, 1], 'görüntü.jpg', 'image/jpeg'],
  ['GIF', [...'GIF89a;'].map((c) => c.charCodeAt(0)), 'görüntü.gif', 'image/gif'],
  ['WebP', [...'RIFF\u0004\u0000\u0000\u0000WEBPVP8 '].map((c) => c.charCodeAt(0)), 'görüntü.webp', 'image/webp'],
  ['BMP', [...'BM'].map((c) => c.charCodeAt(0)).concat(Array(12).fill(0)), 'görüntü.bmp', 'image/bmp'],
]

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>

function shellAnswers(bytes: number[]) {
  fetchMock.mockResolvedValue(new Response(new Uint8Array(bytes), { headers: { 'Content-Type': 'application/octet-stream' } }))
}

// A paste event as WebKitGTK hands it: `text` as its plain text, no files.
function paste(text = ''): ClipboardEvent {
  const event = new Event('paste', { cancelable: true }) as ClipboardEvent
  Object.defineProperty(event, 'clipboardData', { value: { files: [], types: text ? ['text/plain'] : [], getData: () => text } })
  return event
}

beforeEach(() => {
  vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
  fetchMock = vi.fn<typeof fetch>()
  vi.stubGlobal('fetch', fetchMock)
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('pastedFiles', () => {
  it.each(SIGNATURES)('names an image the shell answers after its format: %s', async (_name, bytes, fileName, type) => {
    shellAnswers(bytes)
    const event = paste()
    const [file] = await pastedFiles(event)
    expect(String(fetchMock.mock.calls[0][0])).toBe('orvane://localhost/ipc/clip_read_image')
    expect([file?.name, file?.type, file?.size]).toEqual([fileName, type, bytes.length])
    // The field is left its own paste: WebKit inserts whatever text there is.
    expect(event.defaultPrevented).toBe(false)
  })

  it('takes nothing where the shell answers no image', async () => {
    shellAnswers([])
    expect(await pastedFiles(paste())).toEqual([])
    shellAnswers([...'<html>'].map((c) => c.charCodeAt(0)))
    expect(await pastedFiles(paste())).toEqual([])
  })

  it('leaves text to the field without asking the shell', async () => {
    expect(await pastedFiles(paste('metin'))).toEqual([])
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('takes nothing from a middle click, whatever the clipboard holds', async () => {
    shellAnswers(SIGNATURES[0][1])
    window.dispatchEvent(new MouseEvent('mouseup', { button: 1 }))
    expect(await pastedFiles(paste())).toEqual([])
    expect(fetchMock).not.toHaveBeenCalled()
    // A key pressed afterwards is a paste of its own.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true }))
    expect(await pastedFiles(paste())).toHaveLength(1)
  })
})
