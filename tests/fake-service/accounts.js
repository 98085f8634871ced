// The service's accounts as the fake keeps them: users, sign-in sessions with their bearer
// tokens, pending two-factor sign-ins, remembered-device (trust) tokens, verification codes and
// the activity log. A request is authenticated by its bearer token: a token maps to one
// session; a frozen session or account answers 401 with the reason in `x-auth-reason`.
import { createHmac, randomBytes, randomUUID } from 'node:crypto';
import { json } from './reply.js';

export const TOTP_STEP_SECONDS = 30;
const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export function base32Encode(bytes) {
  let bits = 0;
  let value = 0;
  let out = '';
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += BASE32[(value << (5 - bits)) & 31];
  return out;
}

export function base32Decode(text) {
  const clean = text.replace(/[\s=]/g, '').toUpperCase();
  let bits = 0;
  let value = 0;
  const out = [];
  for (const char of clean) {
    const index = BASE32.indexOf(char);
    if (index < 0) throw new Error(`not base32: ${char}`);
    value = (value << 5) | index;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

/** The six-digit time-based code of `secret` (base32) for the 30-second step holding `atMs`. */
export function totp(secret, atMs = Date.now()) {
  const counter = Math.floor(atMs / 1000 / TOTP_STEP_SECONDS);
  const message = Buffer.alloc(8);
  message.writeBigUInt64BE(BigInt(counter));
  const digest = createHmac('sha1', base32Decode(secret)).update(message).digest();
  const offset = digest[digest.length - 1] & 0x0f;
  const number = (digest.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(number).padStart(6, '0');
}

/** Whether `code` is the code of this step or a neighbouring one (clocks drift, tests race). */
export function totpAccepts(secret, code, atMs = Date.now()) {
  const step = TOTP_STEP_SECONDS * 1000;
  return [-step, 0, step].some((shift) => totp(secret, atMs + shift) === code);
}

export function newSecret() {
  return base32Encode(randomBytes(20));
}

export function newRecoveryCodes(count = 8) {
  const code = () => randomBytes(5).toString('hex').slice(0, 5).toUpperCase();
  return Array.from({ length: count }, () => `${code()}-${code()}`);
}

function user(id, username, password, extra = {}) {
  return {
    id,
    username,
    email: `${username}@example.com`,
    password,
    bio: '',
    badge: 'none',
    isAdmin: false,
    avatarFileId: null,
    createdAt: '2024-01-31T12:00:00Z',
    lastLoginAt: null,
    isProfilePublic: true,
    allowGroupInvites: true,
    allowWorkspaceInvites: true,
    frozen: false,
    // Sign-in asks for an e-mail code (unverified address) or for a new-IP code.
    emailVerified: true,
    verifyIp: false,
    twoFactor: { enabled: false, secret: null, pendingSecret: null, recoveryCodes: [] },
    ...extra,
  };
}

export function initialAccounts() {
  return {
    registerEnabled: true,
    nextUserId: 3,
    users: [user(1, 'ayse', 'parola123'), user(2, 'mehmet', 'parola456')],
    // {id, userId, token, deviceName, platform, isFrozen, online, createdAt, lastSeenAt, ip,
    // userAgent, syncDevice}
    sessions: [],
    nextSessionId: 1,
    // pending token → {userId, createdAt}
    pendingTwoFactor: {},
    // trust token → user id
    trustTokens: {},
    // "<userId>:<email|ip>" → the code sent
    codes: {},
    // {userId, action, ipAddress, createdAt}
    activity: [],
  };
}

export function accountsOf(service) {
  return service.state.accounts;
}

function now() {
  return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function findUser(accounts, predicate) {
  return accounts.users.find(predicate) ?? null;
}

export function byName(accounts, username) {
  const wanted = String(username ?? '').toLowerCase();
  return findUser(accounts, (u) => u.username.toLowerCase() === wanted);
}

export function log(accounts, userId, action) {
  accounts.activity.unshift({ userId, action, ipAddress: '127.0.0.1', createdAt: now() });
}

/** The device headers of a request; non-ASCII names arrive percent-encoded. */
export function deviceFromHeaders(request) {
  const raw = request.headers['x-device-name'];
  let name = typeof raw === 'string' ? raw : '';
  try {
    name = decodeURIComponent(name);
  } catch {
    // a name with a stray "%" stays as sent
  }
  return { deviceName: name, platform: request.headers['x-device-platform'] ?? '' };
}

/** Opens a session for `user`; answers the sign-in body {token, user}. */
export function openSession(accounts, request, target, { deviceName = '', platform = '' } = {}) {
  const session = {
    id: accounts.nextSessionId++,
    userId: target.id,
    token: `tok-${randomUUID()}`,
    deviceName,
    platform,
    isFrozen: false,
    online: true,
    createdAt: now(),
    lastSeenAt: now(),
    ip: '127.0.0.1',
    userAgent: request.headers['user-agent'] ?? '',
    syncDevice: null,
  };
  accounts.sessions.push(session);
  target.lastLoginAt = now();
  log(accounts, target.id, 'login');
  return {
    token: session.token,
    user: { id: target.id, username: target.username, isAdmin: target.isAdmin, badge: target.badge, email: target.email },
  };
}

export function bearerOf(request) {
  const match = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? '');
  return match ? match[1] : null;
}

function unauthorized(reason, message = 'Unauthorized') {
  return json(401, { error: message }, reason ? { 'x-auth-reason': reason } : {});
}

/**
 * The session and user of a request's bearer token: {session, user}, or {reply} with the 401 to
 * answer (no token, unknown token, frozen session or account).
 */
export function authenticate(service, request) {
  const accounts = accountsOf(service);
  const token = bearerOf(request);
  const session = token ? accounts.sessions.find((s) => s.token === token) : undefined;
  if (!session) return { reply: unauthorized() };
  const owner = findUser(accounts, (u) => u.id === session.userId);
  if (!owner) return { reply: unauthorized() };
  if (owner.frozen) return { reply: unauthorized('account_frozen') };
  if (session.isFrozen) return { reply: unauthorized('session_frozen') };
  session.lastSeenAt = now();
  return { session, user: owner };
}

/** Wraps a handler that needs a signed-in user: it gets `auth` {session, user} in its context. */
export function signedIn(handle) {
  return (context) => {
    const auth = authenticate(context.service, context.request);
    if (auth.reply) return auth.reply;
    return handle({ ...context, auth, accounts: accountsOf(context.service) });
  };
}

/** The TOTP code or an unused recovery code (which is then spent); false otherwise. */
export function checkSecondFactor(target, code) {
  const typed = String(code ?? '').replace(/\s+/g, '');
  const factor = target.twoFactor;
  if (!factor.enabled || !factor.secret) return false;
  if (/^\d{6}$/.test(typed)) return totpAccepts(factor.secret, typed);
  const index = factor.recoveryCodes.indexOf(typed.toUpperCase());
  if (index < 0) return false;
  factor.recoveryCodes.splice(index, 1);
  return true;
}

export function sixDigits() {
  return String(Math.floor(Math.random() * 1_000_000)).padStart(6, '0');
}
