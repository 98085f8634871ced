import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke: ipc.invoke }))

import { redisApi } from './redisApi'

beforeEach(() => {
  ipc.invoke.mockReset()
  ipc.invoke.mockResolvedValue(null)
})

describe('redisApi', () => {
  it('sends every connect key in the form the back end reads', async () => {
    const cases = [
      {
        spec: { host: 'h', port: 0, username: '', password: '', cluster: false, nodes: ['x:1'] },
        sent: { host: 'h', port: 6379, username: null, password: null, db: 0, cluster: false, nodes: [] },
      },
      {
        spec: { host: 'h', port: '7000', username: 'u', password: ' ', db: 2, cluster: true, nodes: [' a:1 ', '', '  '] },
        sent: { host: 'h', port: 7000, username: 'u', password: ' ', db: 2, cluster: true, nodes: ['a:1'] },
      },
      {
        spec: { host: 'h', port: 'abc' },
        sent: { host: 'h', port: 6379, username: null, password: null, db: 0, cluster: false, nodes: [] },
      },
    ]
    for (const { spec, sent } of cases) {
      await redisApi.connect('s1', spec)
      expect(ipc.invoke).toHaveBeenLastCalledWith('redis_connect', { sessionId: 's1', ...sent })
    }
  })

  it('passes the other commands through and rejects with their error text', async () => {
    await redisApi.set('s', 'k', 'v')
    expect(ipc.invoke).toHaveBeenLastCalledWith('redis_set', { sessionId: 's', key: 'k', value: 'v', ttl: null })
    await redisApi.command('s', ['GET', 'a b'])
    expect(ipc.invoke).toHaveBeenLastCalledWith('redis_command', { sessionId: 's', args: ['GET', 'a b'] })
    await redisApi.console('s', ['MULTI'])
    expect(ipc.invoke).toHaveBeenLastCalledWith('redis_command', { sessionId: 's', args: ['MULTI'], console: true })
    ipc.invoke.mockRejectedValueOnce('Redis oturumu bulunamadı')
    await expect(redisApi.get('gone', 'k')).rejects.toBe('Redis oturumu bulunamadı')
  })
})
