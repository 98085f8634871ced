// Who is signed in to the online service, and every way of signing in: password, two-factor
// code (with an optional remembered-device token), e-mail and new-IP verification, and the
// locked state of a frozen device or account. No action throws; each answers an outcome.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiClient, type ApiResult } from '@/services/apiClient'
import { deviceHeaders, getDeviceInfo } from '@/services/deviceInfo'
import { TRUST_TOKEN_KEY, kvStore, tokenStore } from '@/services/tokenStore'
import { nextSession as endCurrentSession } from '@/services/session'
import { endUserWork, leavePage, sessionTicket } from '../signOut'

/** Where the router keeps the page a signed-out visitor was sent away from. */
export const RETURN_PATH_KEY = 'auth.returnTo'

export type LockReason = 'session_frozen' | 'account_frozen'
const LOCK_REASONS = new Set<string>(['session_frozen', 'account_frozen'])

export interface AuthUser {
  id: number | string
  username: string
  isAdmin: boolean
  badge: string
  email?: string
  avatarFileId?: string | null
  twoFactorEnabled?: boolean
}

export type SignInOutcome =
  | { kind: 'ok' }
  | { kind: '2fa'; pendingToken: string }
  | { kind: 'verify'; method: 'email' | 'ip'; pendingUserId: number | string; maskedEmail?: string }
  | { kind: 'error'; error: string; pendingToken?: string }

type Answer = Record<string, unknown>

const AUTH_SCREEN = /^\/(login|register|verify|forgot)(\/|\?|$)/

/** Where to go after signing in: the remembered page, unless it is missing or an auth screen. */
export function readReturnPath(storage: () => Storage = () => window.sessionStorage): string {
  let stored: string | null = null
  try {
    stored = storage().getItem(RETURN_PATH_KEY)
  } catch {
    // no session storage
  }
  return stored && !AUTH_SCREEN.test(stored) ? stored : '/home'
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined
}

function failure(answer: ApiResult<unknown>, fallback: string): string {
  return (!answer.ok && answer.error) || fallback
}

function userFromAnswer(raw: unknown, full: boolean): AuthUser | null {
  if (!raw || typeof raw !== 'object') return null
  const user = raw as Answer
  const record: AuthUser = {
    id: user.id as number | string,
    username: typeof user.username === 'string' ? user.username : '',
    isAdmin: user.isAdmin === true,
    badge: typeof user.badge === 'string' && user.badge ? user.badge : 'none',
    email: typeof user.email === 'string' ? user.email : undefined,
  }
  if (full) {
    record.avatarFileId = (user.avatarFileId as string | null | undefined) ?? null
    record.twoFactorEnabled = user.twoFactorEnabled === true
  }
  return record
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const user = ref<AuthUser | null>(null)
  const ready = ref(false)
  const locked = ref<LockReason | null>(null)
  const lockReason = ref('')

  const isAuthenticated = computed(() => Boolean(token.value))
  const isAdmin = computed(() => user.value?.isAdmin === true)

  async function readTrustToken(): Promise<string | null> {
    try {
      return await kvStore.get(TRUST_TOKEN_KEY)
    } catch {
      return null
    }
  }

  async function signIn(answer: Answer): Promise<SignInOutcome> {
    token.value = answer.token as string
    try {
      await tokenStore.set(answer.token as string)
    } catch {
      // the session still works for this page
    }
    const record = userFromAnswer(answer.user, false)
    if (record) user.value = record
    locked.value = null
    lockReason.value = ''
    await fetchMe()
    return { kind: 'ok' }
  }

  function verifyOutcome(answer: Answer, method: 'email' | 'ip'): SignInOutcome {
    return {
      kind: 'verify',
      method,
      pendingUserId: answer.pendingUserId as number | string,
      maskedEmail: text(answer.maskedEmail),
    }
  }

  async function login(username: string, password: string): Promise<SignInOutcome> {
    const device = await getDeviceInfo()
    const trustToken = await readTrustToken()
    const answer = await apiClient.post<Answer>('/auth/login', {
      username,
      password,
      deviceName: device.deviceName,
      platform: device.platform,
      ...(trustToken ? { trustToken } : {}),
    })
    if (!answer.ok || !answer.data) return { kind: 'error', error: failure(answer, 'Giriş başarısız') }
    const data = answer.data
    if (data.requiresTwoFactor && text(data.pendingToken)) return { kind: '2fa', pendingToken: data.pendingToken as string }
    if (data.requiresEmailVerification && data.pendingUserId != null) return verifyOutcome(data, 'email')
    if (data.requiresIpVerification && data.pendingUserId != null) return verifyOutcome(data, 'ip')
    if (text(data.token)) return signIn(data)
    return { kind: 'error', error: 'Beklenmeyen yanıt' }
  }

  async function verifyTwoFactor(pendingToken: string, code: string, trustDevice: boolean): Promise<SignInOutcome> {
    const device = await getDeviceInfo()
    const answer = await apiClient.post<Answer>('/auth/2fa/verify', {
      pendingToken,
      code,
      trustDevice,
      deviceName: device.deviceName,
      platform: device.platform,
    })
    if (!answer.ok || !answer.data) {
      const fresh = !answer.ok ? text((answer.body as Answer | undefined)?.pendingToken) : undefined
      return { kind: 'error', error: failure(answer, 'Kod doğrulanamadı'), ...(fresh ? { pendingToken: fresh } : {}) }
    }
    const data = answer.data
    if (text(data.trustToken)) {
      try {
        await kvStore.set(TRUST_TOKEN_KEY, data.trustToken as string)
      } catch {
        // the next sign-in asks for a code again
      }
    }
    if (text(data.token)) return signIn(data)
    return { kind: 'error', error: 'Beklenmeyen yanıt' }
  }

  async function register(username: string, email: string, password: string): Promise<SignInOutcome> {
    const answer = await apiClient.post<Answer>('/auth/register', { username, email, password }, await deviceHeaders())
    if (!answer.ok || !answer.data) return { kind: 'error', error: failure(answer, 'Kayıt başarısız') }
    const data = answer.data
    if (data.requiresEmailVerification && data.pendingUserId != null) return verifyOutcome(data, 'email')
    if (text(data.token)) return signIn(data)
    return { kind: 'ok' }
  }

  async function verifyCode(method: string, userId: number | string, code: string): Promise<SignInOutcome> {
    const path = method === 'email' ? '/auth/verify-email' : '/auth/verify-ip'
    const answer = await apiClient.post<Answer>(path, { userId, code }, await deviceHeaders())
    if (!answer.ok || !answer.data) return { kind: 'error', error: failure(answer, 'Doğrulama başarısız') }
    if (text(answer.data.token)) return signIn(answer.data)
    return { kind: 'error', error: 'Doğrulama başarısız' }
  }

  async function resendEmailCode(userId: number | string): Promise<{ ok: true } | { ok: false; error: string }> {
    const answer = await apiClient.post('/auth/resend-email-verification', { userId })
    return answer.ok ? { ok: true } : { ok: false, error: answer.error }
  }

  async function forgotPassword(email: string): Promise<{ ok: true; maskedEmail?: string } | { ok: false; error: string }> {
    const answer = await apiClient.post<Answer>('/auth/forgot-password', { email })
    if (!answer.ok) return { ok: false, error: answer.error }
    return { ok: true, maskedEmail: text(answer.data?.maskedEmail) }
  }

  async function registerEnabled(): Promise<boolean> {
    const answer = await apiClient.get<Answer>('/auth/register-status')
    return answer.ok && answer.data?.enabled === true
  }

  async function fetchMe(): Promise<void> {
    if (!token.value) return
    const session = sessionTicket()
    const answer = await apiClient.get<Answer>('/auth/me')
    // As the REST client's own rule: an answer speaks only for the session that asked. A late
    // 401 must not sign out a newer sign-in, nor a late record bring back a user who left.
    if (!session.current) return
    if (answer.ok && answer.data) {
      user.value = userFromAnswer(answer.data, true)
      locked.value = null
      lockReason.value = ''
      return
    }
    if (answer.ok || answer.status !== 401) return
    if (answer.authReason && LOCK_REASONS.has(answer.authReason)) {
      locked.value = answer.authReason as LockReason
      lockReason.value = answer.error && answer.error !== 'Unauthorized' ? answer.error : ''
      return
    }
    await logout()
  }

  async function checkLock(): Promise<boolean> {
    if (!token.value) return false
    await fetchMe()
    return Boolean(token.value) && locked.value === null
  }

  function setLocked(reason: LockReason | string, message?: string) {
    locked.value = reason as LockReason
    if (message !== undefined) lockReason.value = message
  }

  let leaving: Promise<void> | null = null

  /**
   * Signs out here (the service's sign-in is not called) and ends the page: the user's work outside
   * the page ends while the token still counts, then the token goes and the page loads anew on
   * /home. A second call (a 401 arriving meanwhile) joins the first.
   */
  function logout(): Promise<void> {
    leaving ??= (async () => {
      await endUserWork()
      token.value = null
      user.value = null
      locked.value = null
      lockReason.value = ''
      // No answer arriving from here on counts, and no request made from here carries the token.
      endCurrentSession()
      try {
        await tokenStore.clear()
      } catch {
        // nothing stored to forget
      }
      await leavePage()
    })()
    return leaving
  }

  async function init(): Promise<void> {
    let stored: string | null = null
    try {
      stored = await tokenStore.get()
    } catch {
      // an unreadable store counts as signed out
    }
    if (stored) {
      token.value = stored
      await fetchMe()
    }
    ready.value = true
  }

  return {
    token,
    user,
    ready,
    locked,
    lockReason,
    isAuthenticated,
    isAdmin,
    login,
    verifyTwoFactor,
    register,
    verifyCode,
    resendEmailCode,
    forgotPassword,
    registerEnabled,
    fetchMe,
    checkLock,
    setLocked,
    logout,
    init,
  }
})
