import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke: ipc.invoke }))
// Where the picked file lies on disk now: gone (rejects), there (a file), or not known (null).
const picked = vi.hoisted(() => ({ reopenPicked: vi.fn() }))
vi.mock('@/platform/pickedFiles', () => picked)

import { EVENT_NAME } from '@/platform/ipc'
import { UPLOAD_CANCELLED, UPLOAD_PIECE_BYTES, uploadViaShell } from './shellUpload'

const MiB = 1024 * 1024
const TARGET = 'https://api.example.test/api/storage/upload'

interface Call {
  cmd: string
  args: unknown
  options?: { headers?: Record<string, string> }
}

let calls: Call[]
// Per command: what the back end does with it (default: answers null).
let handlers: Record<string, (args: unknown) => unknown>

beforeEach(() => {
  calls = []
  handlers = { upload_send: () => ({ status: 200, body: '{"id":1}' }) }
  ipc.invoke.mockImplementation(async (cmd: string, args: unknown, options?: Call['options']) => {
    calls.push({ cmd, args, options })
    return handlers[cmd] ? handlers[cmd](args) : null
  })
})

// A file whose every byte differs from its neighbours', so pieces out of place show.
function patterned(size: number, name = 'data.bin', type = 'application/octet-stream'): { file: File; bytes: Uint8Array } {
  const bytes = new Uint8Array(size)
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >>> 12)) & 0xff
  return { file: new File([bytes], name, { type }), bytes }
}

// Where two byte arrays first differ; -1 when they are equal (a deep equality is far too slow
// for files of megabytes).
function firstDifference(a: Uint8Array, b: Uint8Array): number {
  if (a.byteLength !== b.byteLength) return Math.min(a.byteLength, b.byteLength)
  for (let i = 0; i < a.byteLength; i++) if (a[i] !== b[i]) return i
  return -1
}

function formWith(file: File, name = 'file', fields: [string, string][] = []): FormData {
  const form = new FormData()
  for (const [key, value] of fields) form.append(key, value)
  form.append(name, file)
  return form
}

function emitProgress(payload: unknown) {
  window.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: { event: 'upload://progress', payload } }))
}

const chunks = () => calls.filter((call) => call.cmd === 'upload_chunk')

describe('uploadViaShell', () => {
  it.each<[string, number, number[]]>([
    ['an empty file sends no piece', 0, []],
    ['one byte', 1, [1]],
    ['exactly 4 MiB is one piece', 4 * MiB, [4 * MiB]],
    ['4 MiB and one byte', 4 * MiB + 1, [4 * MiB, 1]],
    ['10 MiB is 4, 4 and 2 MiB', 10 * MiB, [4 * MiB, 4 * MiB, 2 * MiB]],
  ])('%s', async (_case, size, pieceSizes) => {
    const { file, bytes } = patterned(size)
    const answer = await uploadViaShell(formWith(file), { id: 'up-1', url: TARGET })
    expect(answer).toEqual({ status: 200, body: '{"id":1}' })
    expect(calls.map((call) => call.cmd)).toEqual(['upload_open', ...pieceSizes.map(() => 'upload_chunk'), 'upload_send'])
    expect(calls[0].args).toEqual({ id: 'up-1' })
    // Raw bytes with the upload's id and the piece's offset in headers, adding up to the file.
    const sentPieces = chunks().map((call) => call.args as Uint8Array)
    expect(sentPieces.map((piece) => piece.byteLength)).toEqual(pieceSizes)
    const joined = new Uint8Array(size)
    let at = 0
    for (const call of chunks()) {
      expect(call.args).toBeInstanceOf(Uint8Array)
      expect(call.options).toEqual({ headers: { 'x-upload-id': 'up-1', 'x-upload-offset': String(at) } })
      joined.set(call.args as Uint8Array, at)
      at += (call.args as Uint8Array).byteLength
    }
    expect(firstDifference(joined, bytes)).toBe(-1)
  })

  // The relay writes each piece at its offset, so answers may come in any order; the page keeps
  // two pieces on their way and sends the file only once every piece is answered.
  it('keeps two pieces in flight and sends once all are answered, whatever their order', async () => {
    const answers: (() => void)[] = []
    const inFlight: number[] = []
    let open = 0
    handlers.upload_chunk = () => {
      inFlight.push(++open)
      return new Promise<void>((resolve) => answers.push(() => (open--, resolve())))
    }
    const upload = uploadViaShell(formWith(patterned(10 * MiB).file), { id: 'up-7', url: TARGET })
    await vi.waitFor(() => expect(answers).toHaveLength(2))
    answers[1]() // the second piece is answered first
    await vi.waitFor(() => expect(answers).toHaveLength(3))
    answers[2]()
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(calls.map((call) => call.cmd)).not.toContain('upload_send')
    answers[0]()
    await upload
    expect(Math.max(...inFlight)).toBe(2)
    expect(chunks().map((call) => call.options?.headers?.['x-upload-offset'])).toEqual(['0', String(4 * MiB), String(8 * MiB)])
    expect(calls.at(-1)!.cmd).toBe('upload_send')
  })

  it('a failing piece stops the sending, waits for the piece still in flight, then cancels', async () => {
    let release: () => void = () => {}
    let chunk = 0
    handlers.upload_chunk = () => {
      if (++chunk === 1) return new Promise<void>((resolve) => (release = resolve))
      throw 'parça önceki parçalarla çakışıyor'
    }
    const upload = uploadViaShell(formWith(patterned(13 * MiB).file), { id: 'up-6', url: TARGET })
    const outcome = upload.catch((error: unknown) => error)
    await vi.waitFor(() => expect(chunks()).toHaveLength(2))
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(calls.map((call) => call.cmd)).not.toContain('upload_cancel')
    release()
    expect(await outcome).toMatchObject({ detail: 'parça önceki parçalarla çakışıyor' })
    expect(calls.map((call) => call.cmd)).toEqual(['upload_open', 'upload_chunk', 'upload_chunk', 'upload_cancel'])
  })

  it('sends the form as the relay arguments', async () => {
    const { file } = patterned(3, 'yüz.png', 'image/png')
    await uploadViaShell(formWith(file, 'avatar', [['folderId', '7'], ['note', 'ilk']]), {
      id: 'up-2',
      url: TARGET,
      method: 'PUT',
      headers: { Authorization: 'Bearer t', 'X-Device-Name': 'pc' },
    })
    expect(calls.at(-1)).toEqual({
      cmd: 'upload_send',
      args: {
        args: {
          id: 'up-2',
          url: TARGET,
          method: 'PUT',
          field: 'avatar',
          fileName: 'yüz.png',
          mime: 'image/png',
          fields: [
            ['folderId', '7'],
            ['note', 'ilk'],
          ],
          headers: [
            ['Authorization', 'Bearer t'],
            ['X-Device-Name', 'pc'],
          ],
        },
      },
      options: undefined,
    })
  })

  it('defaults to POST, no type, no headers and a fresh UUID', async () => {
    await uploadViaShell(formWith(patterned(1, 'x', '').file), { url: TARGET })
    const { args } = calls.at(-1)!.args as { args: Record<string, unknown> }
    expect(args).toMatchObject({ method: 'POST', mime: null, headers: [], field: 'file' })
    expect(args.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(calls[0].args).toEqual({ id: args.id })
  })

  it('takes the last file when the form holds several', async () => {
    const form = formWith(patterned(1, 'first').file, 'a')
    form.append('b', patterned(2, 'second').file)
    await uploadViaShell(form, { url: TARGET })
    expect((calls.at(-1)!.args as { args: unknown }).args).toMatchObject({ field: 'b', fileName: 'second', fields: [] })
  })

  it('refuses a form without a file before asking the back end', async () => {
    const form = new FormData()
    form.append('name', 'x')
    await expect(uploadViaShell(form, { url: TARGET })).rejects.toThrow('Dosya yok')
    expect(calls).toEqual([])
  })

  it.each([
    ['upload_open', 'geçersiz id', 'Dosya yüklemeye hazırlanamadı', ['upload_open', 'upload_cancel']],
    ['upload_chunk', 'No space left on device', 'Dosya yüklemeye hazırlanamadı', ['upload_open', 'upload_chunk', 'upload_chunk', 'upload_cancel']],
    [
      'upload_send',
      'Empty reply from server',
      'Hizmete ulaşılamadı',
      ['upload_open', 'upload_chunk', 'upload_chunk', 'upload_chunk', 'upload_send', 'upload_cancel'],
    ],
  ])('a failing %s cancels the upload and rejects with what failed, its text as the detail', async (failing, text, reason, expected) => {
    let chunk = 0
    handlers[failing] = () => {
      if (failing === 'upload_chunk' && ++chunk < 2) return chunk * UPLOAD_PIECE_BYTES
      throw text
    }
    await expect(uploadViaShell(formWith(patterned(9 * MiB).file), { id: 'up-3', url: TARGET })).rejects.toMatchObject({
      message: reason,
      detail: text,
    })
    expect(calls.map((call) => call.cmd)).toEqual(expected)
    expect(calls.at(-1)!.args).toEqual({ id: 'up-3' })
  })

  const notFound = new DOMException('The object can not be found here.', 'NotFoundError')
  it.each<[string, DOMException, () => Promise<File | null>, string]>([
    ['gone from the disk', notFound, () => Promise.reject(notFound), 'Dosya diskte bulunamadı: taşınmış ya da silinmiş'],
    ['changed on disk since it was picked', notFound, async () => new File(['yeni'], 'data.bin'), 'Dosya seçildikten sonra diskte değişti'],
    ['not known to lie anywhere', notFound, async () => null, 'Dosya seçildiği hâliyle okunamadı: diskte değişmiş, taşınmış ya da silinmiş'],
    ['unreadable', new DOMException('The I/O read operation failed.', 'NotReadableError'), async () => null, 'Dosya diskten okunamadı'],
  ])('a file %s when its piece is read fails the upload saying so, the engine\'s text as the detail', async (_case, error, onDisk, reason) => {
    picked.reopenPicked.mockImplementation(onDisk)
    const { file } = patterned(9 * MiB)
    let pieces = 0
    const slice = file.slice.bind(file)
    file.slice = (...args: Parameters<File['slice']>) => {
      const piece = slice(...args)
      if (++pieces === 2) piece.arrayBuffer = () => Promise.reject(error)
      return piece
    }
    await expect(uploadViaShell(formWith(file), { id: 'up-6', url: TARGET })).rejects.toMatchObject({ message: reason, detail: error.message })
    expect(calls.map((call) => call.cmd)).toEqual(['upload_open', 'upload_chunk', 'upload_cancel'])
  })

  // A server that holds the request keeps upload_send waiting: the user's cancel reaches the relay,
  // whose send then fails, and the page reports the cancel.
  it('cancels a send the service holds when the signal aborts', async () => {
    const stopper = new AbortController()
    let failSend: (reason: string) => void = () => {}
    handlers.upload_send = () => new Promise((_, reject) => (failSend = reject))
    handlers.upload_cancel = () => failSend('Yükleme iptal edildi')
    const upload = uploadViaShell(formWith(patterned(10).file), { id: 'up-9', url: TARGET, signal: stopper.signal })
    await vi.waitFor(() => expect(calls.at(-1)?.cmd).toBe('upload_send'))
    stopper.abort()
    await expect(upload).rejects.toBe(UPLOAD_CANCELLED)
    expect(calls.filter((call) => call.cmd === 'upload_cancel')[0].args).toEqual({ id: 'up-9' })
  })

  it('sends nothing more once the signal aborted between pieces', async () => {
    const stopper = new AbortController()
    handlers.upload_chunk = () => stopper.abort()
    await expect(uploadViaShell(formWith(patterned(9 * MiB).file), { id: 'up-8', url: TARGET, signal: stopper.signal })).rejects.toBe(
      UPLOAD_CANCELLED,
    )
    const sent = calls.map((call) => call.cmd)
    expect(sent.filter((cmd) => cmd !== 'upload_cancel')).toEqual(['upload_open', 'upload_chunk'])
    expect(sent.at(-1)).toBe('upload_cancel')
  })

  it('reports the first failure even when the cancel fails too', async () => {
    handlers.upload_chunk = () => {
      throw 'yazılamadı'
    }
    handlers.upload_cancel = () => {
      throw 'iptal edilemedi'
    }
    await expect(uploadViaShell(formWith(patterned(5).file), { url: TARGET })).rejects.toMatchObject({ detail: 'yazılamadı' })
  })

  it("reports this upload's progress events only, then 100 %", async () => {
    const seen: [number, number][] = []
    handlers.upload_send = () => {
      emitProgress({ id: 'other', sent: 1, total: 9 })
      emitProgress({ id: 'up-4', sent: MiB, total: 5 * MiB })
      emitProgress({ id: 'up-4', sent: 2 * MiB, total: 0 })
      return { status: 201, body: '' }
    }
    const size = 5 * MiB
    await uploadViaShell(formWith(patterned(size).file), { id: 'up-4', url: TARGET, onProgress: (sent, total) => seen.push([sent, total]) })
    expect(seen).toEqual([
      [MiB, size],
      [2 * MiB, size], // a total of 0 is replaced by the file's size
      [size, size],
    ])
    // The subscription ends with the upload.
    emitProgress({ id: 'up-4', sent: 3, total: 3 })
    expect(seen).toHaveLength(3)
  })

  it('an empty file ends with progress 0 of 0', async () => {
    const seen: [number, number][] = []
    await uploadViaShell(formWith(patterned(0).file), { url: TARGET, onProgress: (sent, total) => seen.push([sent, total]) })
    expect(seen).toEqual([[0, 0]])
  })

  it('ends the progress subscription after a failure as well', async () => {
    const seen: number[] = []
    handlers.upload_send = () => {
      throw 'bağlantı koptu'
    }
    await expect(
      uploadViaShell(formWith(patterned(1).file), { id: 'up-5', url: TARGET, onProgress: (sent) => seen.push(sent) }),
    ).rejects.toMatchObject({ detail: 'bağlantı koptu' })
    emitProgress({ id: 'up-5', sent: 1, total: 1 })
    expect(seen).toEqual([])
  })
})
