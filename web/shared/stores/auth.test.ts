import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { ApiResult } from '@/services/apiClient'

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('@/services/apiClient', () => ({ apiClient: api }))
const stored = vi.hoisted(() => new Map<string, string>())
vi.mock('@/services/tokenStore', () => ({
  TRUST_TOKEN_KEY: 'trustToken',
  kvStore: {
    get: async (key: string) => stored.get(key) ?? null,
    set: async (key: string, value: string) => void stored.set(key, value),
    clear: async (key: string) => void stored.delete(key),
  },
  tokenStore: {
    get: async () => stored.get('authToken') ?? null,
    set: async (token: string) => void stored.set('authToken', token),
    clear: async () => void stored.delete('authToken'),
  },
}))
vi.mock('@/services/deviceInfo', () => ({
  getDeviceInfo: async () => ({ deviceName: 'Masaüstü', platform: 'linux' }),
  deviceHeaders: async () => ({ 'X-Device-Name': 'Masa%C3%BCst%C3%BC', 'X-Device-Platform': 'linux' }),
}))

const { useAuthStore, readReturnPath } = await import('./auth')

const ME = { id: 1, username: 'ayse', email: 'a@x', avatarFileId: 'f1', twoFactorEnabled: true }
const ok = (data?: unknown): ApiResult => ({ ok: true, status: 200, data })
const fail = (status: number, error: string, extra: Record<string, unknown> = {}): ApiResult => ({ ok: false, status, error, ...extra })

beforeEach(() => {
  setActivePinia(createPinia())
  stored.clear()
  api.get.mockReset().mockResolvedValue(ok(ME))
  api.post.mockReset()
})

describe('login outcomes', () => {
  it.each([
    ['a refusal', fail(401, 'Şifre hatalı'), { kind: 'error', error: 'Şifre hatalı' }],
    ['a refusal without text', fail(500, ''), { kind: 'error', error: 'Giriş başarısız' }],
    ['success without data', ok(), { kind: 'error', error: 'Giriş başarısız' }],
    ['two-factor', ok({ requiresTwoFactor: true, pendingToken: 'p1' }), { kind: '2fa', pendingToken: 'p1' }],
    ['two-factor without a pending token', ok({ requiresTwoFactor: true }), { kind: 'error', error: 'Beklenmeyen yanıt' }],
    [
      'e-mail verification',
      ok({ requiresEmailVerification: true, pendingUserId: 7, maskedEmail: 'a***@x' }),
      { kind: 'verify', method: 'email', pendingUserId: 7, maskedEmail: 'a***@x' },
    ],
    ['IP verification', ok({ requiresIpVerification: true, pendingUserId: 7 }), { kind: 'verify', method: 'ip', pendingUserId: 7 }],
    ['a token', ok({ token: 't1', user: { id: 1, username: 'ayse' } }), { kind: 'ok' }],
    ['none of the members', ok({ hello: 1 }), { kind: 'error', error: 'Beklenmeyen yanıt' }],
  ])('%s', async (_, answer, outcome) => {
    api.post.mockResolvedValue(answer)
    const auth = useAuthStore()
    expect(await auth.login('ayse', 'parola')).toEqual(outcome)
    expect(auth.isAuthenticated).toBe(outcome.kind === 'ok')
  })

  it('signs in with the full user record and sends the stored trust token and the device', async () => {
    stored.set('trustToken', 'trust-1')
    api.post.mockResolvedValue(ok({ token: 't1', user: { id: 1, username: 'ayse' } }))
    const auth = useAuthStore()
    await auth.login('ayse', 'parola')
    expect(api.post).toHaveBeenCalledWith('/auth/login', {
      username: 'ayse',
      password: 'parola',
      deviceName: 'Masaüstü',
      platform: 'linux',
      trustToken: 'trust-1',
    })
    expect(stored.get('authToken')).toBe('t1')
    expect(auth.user).toEqual({ ...ME, isAdmin: false, badge: 'none' })
  })

  it('register answered {} is ok without signing in', async () => {
    api.post.mockResolvedValue(ok({}))
    const auth = useAuthStore()
    expect(await auth.register('ayse', 'a@x', 'parola')).toEqual({ kind: 'ok' })
    expect(auth.isAuthenticated).toBe(false)
  })
})

describe('two-factor step', () => {
  it('passes on the fresh pending token of a refusal', async () => {
    api.post.mockResolvedValue(fail(401, 'Kod hatalı', { body: { error: 'Kod hatalı', pendingToken: 'p2' } }))
    expect(await useAuthStore().verifyTwoFactor('p1', '123456', false)).toEqual({ kind: 'error', error: 'Kod hatalı', pendingToken: 'p2' })
  })

  it('stores the trust token it is given, and it survives sign-out', async () => {
    api.post.mockResolvedValue(ok({ token: 't1', trustToken: 'trust-9' }))
    const auth = useAuthStore()
    expect(await auth.verifyTwoFactor('p1', '123456', true)).toEqual({ kind: 'ok' })
    await auth.logout()
    expect(stored.get('trustToken')).toBe('trust-9')
    expect(stored.has('authToken')).toBe(false)
  })
})

describe('fetchMe', () => {
  async function signedIn() {
    stored.set('authToken', 't1')
    const auth = useAuthStore()
    await auth.init()
    return auth
  }

  it.each([
    ['session_frozen', 'Cihaz donduruldu', 'Cihaz donduruldu'],
    ['account_frozen', 'Unauthorized', ''],
  ])('a 401 with %s locks and keeps the session', async (reason, error, lockReason) => {
    const auth = await signedIn()
    api.get.mockResolvedValue(fail(401, error, { authReason: reason }))
    await auth.fetchMe()
    expect(auth.locked).toBe(reason)
    expect(auth.lockReason).toBe(lockReason)
    expect(auth.token).toBe('t1')
    expect(auth.user?.username).toBe('ayse')
    expect(await auth.checkLock()).toBe(false)

    api.get.mockResolvedValue(ok(ME))
    expect(await auth.checkLock()).toBe(true)
    expect(auth.locked).toBeNull()
  })

  it('any other 401 signs out; no answer changes nothing', async () => {
    const auth = await signedIn()
    api.get.mockResolvedValue(fail(0, 'Ağ yok'))
    await auth.fetchMe()
    expect(auth.token).toBe('t1')
    expect(auth.user?.username).toBe('ayse')

    api.get.mockResolvedValue(fail(401, 'Unauthorized'))
    await auth.fetchMe()
    expect(auth.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(stored.has('authToken')).toBe(false)
  })

  it.each([
    ['a late 401 does not sign out the newer session', fail(401, 'Unauthorized'), 't2', 'bora'],
    ['a late record does not bring back the user who left', ok(ME), 't2', 'bora'],
  ])('%s', async (_, lateAnswer, token, username) => {
    const auth = await signedIn()
    let answerLate: (answer: ApiResult) => void = () => {}
    api.get.mockReturnValueOnce(new Promise<ApiResult>((resolve) => (answerLate = resolve)))
    const asking = auth.fetchMe()
    await auth.logout()
    api.get.mockResolvedValue(ok({ id: 2, username: 'bora' }))
    api.post.mockResolvedValue(ok({ token: 't2', user: { id: 2, username: 'bora' } }))
    await auth.login('bora', 'parola')
    answerLate(lateAnswer)
    await asking
    expect(auth.token).toBe(token)
    expect(auth.user?.username).toBe(username)
  })

  it('a record arriving after sign-out is dropped', async () => {
    const auth = await signedIn()
    let answerLate: (answer: ApiResult) => void = () => {}
    api.get.mockReturnValueOnce(new Promise<ApiResult>((resolve) => (answerLate = resolve)))
    const asking = auth.fetchMe()
    await auth.logout()
    answerLate(ok(ME))
    await asking
    expect(auth.user).toBeNull()
  })

  it('init without a stored token asks nothing and becomes ready', async () => {
    const auth = useAuthStore()
    await auth.init()
    expect(auth.ready).toBe(true)
    expect(api.get).not.toHaveBeenCalled()
  })
})

describe('return path', () => {
  it.each([
    [null, '/home'],
    ['/storage/notes?id=3', '/storage/notes?id=3'],
    ['/login', '/home'],
    ['/verify?method=2fa', '/home'],
    ['/forgot/', '/home'],
    ['/registered-users', '/registered-users'],
    ['/locked', '/locked'],
  ])('%s → %s', (stored, expected) => {
    const storage = { getItem: () => stored } as unknown as Storage
    expect(readReturnPath(() => storage)).toBe(expected)
  })
})
