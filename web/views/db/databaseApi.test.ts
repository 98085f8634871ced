import { beforeEach, describe, expect, it, vi } from 'vitest'

const ipc = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('@/platform', async (original) => ({ ...(await original<typeof import('@/platform')>()), invoke: ipc.invoke }))

import { databaseApi } from './databaseApi'

beforeEach(() => {
  ipc.invoke.mockReset()
  ipc.invoke.mockResolvedValue(null)
})

describe('databaseApi.connect', () => {
  it.each([
    [{ port: 6543 }, 6543],
    [{ port: '3307' }, 3307],
    [{ port: '' }, 5432],
    [{ port: 0 }, 5432],
    [{ port: 'abc' }, 5432],
    [{}, 5432],
  ])('sends port %j as %d', async (profile, port) => {
    await databaseApi.connect('id-1', { host: 'h', database: 'd', username: 'u', ...profile })
    expect(ipc.invoke).toHaveBeenCalledWith('db_connect', {
      sessionId: 'id-1', dbType: 'postgresql', host: 'h', port, database: 'd', username: 'u', password: null,
    })
  })

  it('keeps the chosen engine and a typed password', async () => {
    await databaseApi.connect('id-2', { dbType: 'mysql', host: 'h', port: 3306, database: 'd', username: 'u', password: 'pw' })
    expect(ipc.invoke.mock.calls[0][1]).toMatchObject({ dbType: 'mysql', password: 'pw' })
  })
})

describe('databaseApi members', () => {
  it('name their commands and argument keys', async () => {
    const s = 'sid'
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => databaseApi.tableRows(s, 'public', 't', 100, 200), 'db_table_rows', { sessionId: s, schema: 'public', table: 't', limit: 100, offset: 200 }],
      [() => databaseApi.update(s, 'p', 't', { id: 1 }, { a: 'x' }), 'db_update', { sessionId: s, schema: 'p', table: 't', pk: { id: 1 }, values: { a: 'x' } }],
      [() => databaseApi.del(s, 'p', 't', { id: 1 }), 'db_delete', { sessionId: s, schema: 'p', table: 't', pk: { id: 1 } }],
      [() => databaseApi.dropSchema(s, 'x', true), 'db_drop_schema', { sessionId: s, name: 'x', cascade: true }],
      [() => databaseApi.runScript(s, 'SELECT 1;'), 'db_run_script', { sessionId: s, sql: 'SELECT 1;' }],
    ]
    for (const [call, cmd, args] of cases) {
      ipc.invoke.mockClear()
      await call()
      expect(ipc.invoke.mock.calls[0].slice(0, 2)).toEqual([cmd, args])
    }
  })

  it('rejects with the command error text unchanged', async () => {
    ipc.invoke.mockRejectedValue('Veritabanı oturumu bulunamadı')
    await expect(databaseApi.query('gone', 'SELECT 1')).rejects.toBe('Veritabanı oturumu bulunamadı')
  })
})
