import { beforeEach, describe, expect, it, vi } from 'vitest'

type Handler = (...args: unknown[]) => void
const handlers = vi.hoisted(() => ({ output: null as Handler | null, closed: null as Handler | null }))
const api = vi.hoisted(() => ({
  connect: vi.fn(),
  write: vi.fn(),
  writeBytes: vi.fn(),
  resize: vi.fn(),
  outputSeen: vi.fn(),
  close: vi.fn(),
  unlisten: vi.fn(),
  order: [] as string[],
}))
vi.mock('./sshApi', () => ({
  sshApi: {
    connect: (...args: unknown[]) => (api.order.push('connect'), api.connect(...args)),
    write: api.write,
    writeBytes: api.writeBytes,
    resize: api.resize,
    outputSeen: api.outputSeen,
    close: api.close,
    onOutput: async (_id: string, h: Handler) => (api.order.push('listen'), (handlers.output = h), api.unlisten),
    onClosed: async (_id: string, h: Handler) => (api.order.push('listen'), (handlers.closed = h), api.unlisten),
  },
}))

const { PaneConnection } = await import('./paneConnection')

function setup(size = { cols: 0, rows: 0 }) {
  const written: (string | Uint8Array)[] = []
  // The terminal's calls once it has taken each piece in, called by the test.
  const drawn: (() => void)[] = []
  const write = (d: string | Uint8Array, done?: () => void) => (written.push(d), done && drawn.push(done))
  const terminal = { ...size, write, focus: vi.fn() }
  const jobs = { start: vi.fn(), finish: vi.fn() }
  const timers: (() => void)[] = []
  const pane = new PaneConnection({ terminal, fit: vi.fn(), jobs, onChange: vi.fn(), later: (fn) => timers.push(fn) })
  return { pane, written, drawn, jobs, timers, terminal }
}

const spec = { host: 'h', port: 'x', username: 'u', privateKey: 'KEY' }

beforeEach(() => {
  vi.clearAllMocks()
  api.order.length = 0
  for (const fn of [api.connect, api.write, api.writeBytes, api.resize, api.outputSeen, api.close]) fn.mockResolvedValue(null)
})

describe('pane connection', () => {
  it('listens before connecting, sizes 80×24 when unsized, starts a cancellable job and resizes 80 ms later', async () => {
    const { pane, written, jobs, timers, terminal } = setup()
    await pane.connect(spec)
    expect(api.order).toEqual(['listen', 'listen', 'connect'])
    const [id, , cols, rows] = api.connect.mock.calls[0]
    expect([cols, rows]).toEqual([80, 24])
    expect(pane.status).toBe('connected')
    expect(jobs.start).toHaveBeenCalledWith(expect.objectContaining({ id: `ssh-${id}`, label: 'SSH: u@h', path: '/server/ssh', icon: 'pi pi-code', session: true }))
    expect(written.join('')).toContain('\x1b[1;32m✓ u@h')
    jobs.start.mock.calls[0][0].cancel()
    expect(api.close).toHaveBeenCalledWith(id)
    Object.assign(terminal, { cols: 120, rows: 40 })
    timers[0]()
    expect(api.resize).toHaveBeenCalledWith(id, 120, 40)
  })

  it('connects only once in its life', async () => {
    const { pane } = setup()
    await Promise.all([pane.connect(spec), pane.connect(spec)])
    await pane.connect(spec)
    expect(api.connect).toHaveBeenCalledTimes(1)
  })

  it('shows a failure in red and starts no job', async () => {
    api.connect.mockRejectedValue('Kimlik doğrulama başarısız')
    const { pane, written, jobs } = setup()
    await pane.connect(spec)
    expect(pane.status).toBe('error')
    expect(written.join('')).toContain('\x1b[1;31m✗ Kimlik doğrulama başarısız')
    expect(jobs.start).not.toHaveBeenCalled()
  })

  it('on the closed event finishes the job and prints the closing line', async () => {
    const { pane, written, jobs } = setup()
    await pane.connect(spec)
    const id = api.connect.mock.calls[0][0]
    handlers.output!(new Uint8Array([104, 105]))
    handlers.closed!()
    expect(written).toContainEqual(new Uint8Array([104, 105]))
    expect(written.at(-1)).toBe('\r\n\x1b[1;33m— Bağlantı kapandı —\x1b[0m')
    expect(jobs.finish).toHaveBeenCalledWith(`ssh-${id}`)
    expect(pane.status).toBe('closed')
    pane.input('x')
    expect(api.write).not.toHaveBeenCalled()
  })

  it('unmounting closes the session, its job and listeners', async () => {
    const { pane, jobs } = setup()
    await pane.connect(spec)
    const id = api.connect.mock.calls[0][0]
    pane.dispose()
    expect(api.close).toHaveBeenCalledWith(id)
    expect(jobs.finish).toHaveBeenCalledWith(`ssh-${id}`)
    expect(api.unlisten).toHaveBeenCalledTimes(2)
  })

  it('a connect that succeeds after unmounting is closed at once and starts no job', async () => {
    let answer!: (v: null) => void
    api.connect.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const { pane, jobs } = setup()
    const connecting = pane.connect(spec)
    await vi.waitFor(() => expect(api.connect).toHaveBeenCalled())
    pane.dispose()
    answer(null)
    await connecting
    expect(api.close).toHaveBeenCalledWith(api.connect.mock.calls[0][0])
    expect(jobs.start).not.toHaveBeenCalled()
    expect(api.unlisten).toHaveBeenCalledTimes(2)
  })

  it('a session that ends before the connect answer is shown closed, with no job', async () => {
    let answer!: (v: null) => void
    api.connect.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const { pane, written, jobs } = setup()
    const connecting = pane.connect(spec)
    await vi.waitFor(() => expect(api.connect).toHaveBeenCalled())
    handlers.closed!()
    answer(null)
    await connecting
    expect(pane.status).toBe('closed')
    expect(written.at(-1)).toBe('\r\n\x1b[1;33m— Bağlantı kapandı —\x1b[0m')
    expect(jobs.start).not.toHaveBeenCalled()
    pane.input('x')
    expect(api.write).not.toHaveBeenCalled()
  })

  it('writes the prompt hook once, and only while connected', async () => {
    const { pane } = setup()
    pane.writePromptHook()
    expect(api.write).not.toHaveBeenCalled()
    await pane.connect(spec)
    pane.writePromptHook()
    pane.writePromptHook()
    expect(api.write).toHaveBeenCalledTimes(1)
    expect(api.write.mock.calls[0][1]).toMatch(/^ export PROMPT_COMMAND=.*\n$/)
  })

  it('sends what is typed one write at a time, in the order typed, joining what waits meanwhile', async () => {
    const { pane } = setup()
    await pane.connect(spec)
    const answers: (() => void)[] = []
    api.write.mockImplementation(() => new Promise<null>((resolve) => answers.push(() => resolve(null))))
    pane.input('l')
    pane.writePromptHook()
    pane.input('s')
    pane.input('\r')
    expect(api.write.mock.calls.map((call) => call[1])).toEqual(['l'])
    answers[0]()
    await vi.waitFor(() => expect(api.write).toHaveBeenCalledTimes(2))
    expect(api.write.mock.calls[1][1]).toMatch(/^ export PROMPT_COMMAND=.*\ns\r$/)
    api.write.mockRejectedValueOnce(new Error('gone'))
    answers[1]()
    pane.input('x')
    await vi.waitFor(() => expect(api.write).toHaveBeenCalledTimes(3))
    expect(api.write.mock.calls[2][1]).toBe('x')
  })

  it('sends what the terminal reports as bytes one byte per character code, in order with typed text', async () => {
    const { pane } = setup()
    await pane.connect(spec)
    const sent: unknown[] = []
    const answers: (() => void)[] = []
    const held = (what: unknown) => (sent.push(what), new Promise<null>((resolve) => answers.push(() => resolve(null))))
    api.write.mockImplementation((_id: string, text: string) => held(text))
    api.writeBytes.mockImplementation((_id: string, bytes: number[]) => held(bytes))
    pane.input('a')
    // A press and a release at column 96, row 129 in the default mouse encoding.
    pane.inputBinary('\x1b[M \x80\xa1')
    pane.inputBinary('\x1b[M#\x80\xa1')
    pane.input(':q')
    pane.input('\r')
    for (let answered = 0; answered < 3; answered++) {
      await vi.waitFor(() => expect(answers).toHaveLength(answered + 1))
      answers[answered]()
    }
    expect(sent).toEqual(['a', [27, 91, 77, 32, 128, 161, 27, 91, 77, 35, 128, 161], ':q\r'])
    expect(api.writeBytes.mock.calls[0][0]).toBe(api.connect.mock.calls[0][0])
    pane.dispose()
    pane.inputBinary('\x1b[M !!')
    expect(api.writeBytes).toHaveBeenCalledTimes(1)
  })

  it('reports the output drawn in steps while more comes and all of it once caught up, never waiting for an answer', async () => {
    const { pane, drawn } = setup()
    await pane.connect(spec)
    const id = api.connect.mock.calls[0][0]
    // No report is ever answered: the session must not wait a round trip to read on.
    api.outputSeen.mockReturnValue(new Promise(() => undefined))
    const reports = () => api.outputSeen.mock.calls.map(([sessionId, bytes]) => (expect(sessionId).toBe(id), bytes))
    const KiB = 1024
    for (let i = 0; i < 5; i++) handlers.output!(new Uint8Array(20 * KiB))
    const steps: [number, number[]][] = [
      [0, []], // 20 KiB drawn, more coming: less than a step
      [1, [40 * KiB]],
      [2, [40 * KiB]],
      [3, [40 * KiB, 80 * KiB]],
      [4, [40 * KiB, 80 * KiB, 100 * KiB]], // caught up: all of it, though nothing was answered
    ]
    for (const [piece, expected] of steps) {
      drawn[piece]()
      expect(reports(), `after piece ${piece}`).toEqual(expected)
    }
    // Small output drawn at once, as typed keys echo, is reported whole each time.
    handlers.output!(new Uint8Array(5))
    drawn[5]()
    expect(reports().at(-1)).toBe(100 * KiB + 5)
    // A failed report is made up for by the next, which carries the running count.
    api.outputSeen.mockRejectedValueOnce('IPC failed')
    handlers.output!(new Uint8Array(7))
    drawn[6]()
    handlers.output!(new Uint8Array(9))
    drawn[7]()
    expect(reports().slice(-2)).toEqual([100 * KiB + 12, 100 * KiB + 21])
    pane.dispose()
    handlers.output!(new Uint8Array(9))
    drawn[8]()
    expect(reports()).toHaveLength(6)
  })
})
