import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke: ipc.invoke }))

import { sftpApi } from './sftpApi'
import { sshApi } from './sshApi'

beforeEach(() => {
  ipc.invoke.mockReset()
  ipc.invoke.mockResolvedValue(null)
})

describe('connection arguments', () => {
  it.each([
    [2222, 2222],
    ['2200', 2200],
    [0, 22],
    ['', 22],
    ['abc', 22],
  ])('port %j is sent as %d; empty secrets as null', async (port, sent) => {
    const spec = { host: 'h', port, username: 'u', password: '', privateKey: '' }
    await sftpApi.connect('s1', spec)
    await sshApi.connect('t1', spec, 100, 30)
    expect(ipc.invoke).toHaveBeenNthCalledWith(1, 'sftp_connect', {
      sessionId: 's1', host: 'h', port: sent, username: 'u', password: null, privateKey: null,
    })
    expect(ipc.invoke).toHaveBeenNthCalledWith(2, 'ssh_connect', {
      sessionId: 't1', host: 'h', port: sent, username: 'u', password: null, privateKey: null, cols: 100, rows: 30,
    })
  })

  it('passes errors through as the command text', async () => {
    ipc.invoke.mockRejectedValueOnce('SFTP oturumu bulunamadı')
    await expect(sftpApi.list('x', '.')).rejects.toBe('SFTP oturumu bulunamadı')
  })
})
