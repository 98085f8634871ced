import { beforeEach, describe, expect, it, vi } from 'vitest'

type TokenStoreModule = typeof import('./tokenStore')

// The back end's store plug-in as the page reaches it over IPC: one file, loaded and saved.
let saved: Record<string, unknown>
let calls: { cmd: string; args: Record<string, unknown> }[]

function storeBackEnd(files: Record<string, Record<string, unknown>>) {
  let loaded: Record<string, unknown> = {}
  return vi.fn(async (url: string, init: RequestInit) => {
    const cmd = decodeURIComponent(url.replace('orvane://localhost/ipc/', ''))
    const args = JSON.parse(String(init.body)) as Record<string, unknown>
    calls.push({ cmd, args })
    const key = String(args.key)
    const value = (() => {
      switch (cmd) {
        case 'plugin:store|load':
          loaded = { ...(files[String(args.path)] ?? {}) }
          return null
        case 'plugin:store|get':
          return [loaded[key] ?? null, key in loaded]
        case 'plugin:store|set':
          loaded[key] = args.value
          return null
        case 'plugin:store|delete': {
          const existed = key in loaded
          delete loaded[key]
          return existed
        }
        case 'plugin:store|save':
          saved = { ...loaded }
          return null
      }
      return `Command ${cmd} not found`
    })()
    return new Response(JSON.stringify(value), { status: 200 })
  })
}

async function load(): Promise<TokenStoreModule> {
  vi.resetModules()
  return import('./tokenStore')
}

beforeEach(() => {
  saved = {}
  calls = []
  localStorage.clear()
})

describe('inside the app', () => {
  beforeEach(() => {
    vi.stubGlobal('__ORVANE_IPC__', Object.freeze({ key: 'k', emit: () => {} }))
  })

  it('reads the token from auth.json, opening the file once on first use', async () => {
    vi.stubGlobal('fetch', storeBackEnd({ 'auth.json': { authToken: 'tok', trustToken: 'trust' } }))
    const { tokenStore, kvStore, TRUST_TOKEN_KEY } = await load()
    expect(calls).toEqual([])
    expect(await tokenStore.get()).toBe('tok')
    expect(await kvStore.get(TRUST_TOKEN_KEY)).toBe('trust')
    expect(calls.filter((call) => call.cmd === 'plugin:store|load')).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'auth.json' } },
    ])
  })

  it('saves every change at once', async () => {
    vi.stubGlobal('fetch', storeBackEnd({ 'auth.json': { trustToken: 'trust' } }))
    const { tokenStore, kvStore } = await load()
    await tokenStore.set('new-token')
    expect(saved).toEqual({ trustToken: 'trust', authToken: 'new-token' })
    await kvStore.clear('trustToken')
    expect(saved).toEqual({ authToken: 'new-token' })
    await tokenStore.clear()
    expect(saved).toEqual({})
    expect(await tokenStore.get()).toBeNull()
    expect(calls.map((call) => call.cmd)).toEqual([
      'plugin:store|load',
      'plugin:store|set',
      'plugin:store|save',
      'plugin:store|delete',
      'plugin:store|save',
      'plugin:store|delete',
      'plugin:store|save',
      'plugin:store|get',
    ])
  })

  it.each([null, 42, { token: 'x' }])('a stored %j is no token', async (value) => {
    vi.stubGlobal('fetch', storeBackEnd({ 'auth.json': { authToken: value } }))
    const { tokenStore } = await load()
    expect(await tokenStore.get()).toBeNull()
  })

  it('rejects with the shell text when the file cannot be opened, and tries again next time', async () => {
    const backEnd = storeBackEnd({ 'auth.json': { authToken: 'tok' } })
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit) => {
        if (url.endsWith('load') && calls.length === 0) {
          calls.push({ cmd: 'failed load', args: {} })
          return new Response(JSON.stringify('Dosya okunamadı: auth.json'), { status: 400 })
        }
        return backEnd(url, init)
      }),
    )
    const { tokenStore } = await load()
    await expect(tokenStore.get()).rejects.toBe('Dosya okunamadı: auth.json')
    expect(await tokenStore.get()).toBe('tok')
  })
})

describe('in a plain browser', () => {
  it('keeps the texts in local storage under the same keys', async () => {
    const { tokenStore, kvStore } = await load()
    await tokenStore.set('tok')
    await kvStore.set('trustToken', 'trust')
    expect({ ...localStorage }).toEqual({ authToken: 'tok', trustToken: 'trust' })
    expect(await tokenStore.get()).toBe('tok')
    await tokenStore.clear()
    expect(await tokenStore.get()).toBeNull()
    expect(await kvStore.get('trustToken')).toBe('trust')
  })
})
