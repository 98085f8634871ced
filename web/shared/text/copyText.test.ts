import { beforeEach, describe, expect, it, vi } from 'vitest'
import { copyText } from './copyText'

let execCommand: ReturnType<typeof vi.fn>
let writeText: ReturnType<typeof vi.fn>

beforeEach(() => {
  execCommand = vi.fn().mockReturnValue(true)
  document.execCommand = execCommand as typeof document.execCommand
  writeText = vi.fn().mockResolvedValue(undefined)
  vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
})

function secure(value: boolean) {
  vi.stubGlobal('isSecureContext', value)
}

describe('copyText', () => {
  it('uses the shell clipboard inside the shell', async () => {
    vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
    const fetchMock = vi.fn<typeof fetch>().mockResolvedValue(new Response('null'))
    vi.stubGlobal('fetch', fetchMock)
    expect(await copyText('merhaba')).toBe(true)
    expect(String(fetchMock.mock.calls[0][0])).toBe('orvane://localhost/ipc/clip_write_text')
    expect(JSON.parse(String(fetchMock.mock.calls[0][1]!.body))).toEqual({ text: 'merhaba' })
    expect(writeText).not.toHaveBeenCalled()

    await copyText('JBSWY3DP', { sensitive: true })
    expect(JSON.parse(String(fetchMock.mock.calls[1][1]!.body))).toEqual({ text: 'JBSWY3DP', sensitive: true })
  })

  it('falls through to the browser clipboard when the shell fails', async () => {
    vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
    vi.stubGlobal('fetch', vi.fn<typeof fetch>().mockResolvedValue(new Response('"Pano açılamadı"', { status: 400 })))
    secure(true)
    expect(await copyText('x')).toBe(true)
    expect(writeText).toHaveBeenCalledWith('x')
  })

  it('uses a hidden text area outside a secure context, and removes it', async () => {
    secure(false)
    expect(await copyText('gizli')).toBe(true)
    expect(writeText).not.toHaveBeenCalled()
    expect(execCommand).toHaveBeenCalledWith('copy')
    expect(document.querySelector('textarea')).toBeNull()
  })

  it('answers the copy command result when the browser clipboard refuses', async () => {
    secure(true)
    writeText.mockRejectedValue(new Error('denied'))
    execCommand.mockReturnValue(false)
    expect(await copyText('x')).toBe(false)
  })

  it('never throws', async () => {
    secure(false)
    execCommand.mockImplementation(() => {
      throw new Error('no')
    })
    expect(await copyText('x')).toBe(false)
  })
})
