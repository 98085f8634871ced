// Signing in: password (with two-factor, e-mail and new-IP verification as the user's flags
// ask), the two-factor step with remembered devices, registration, e-mail and IP codes, and
// the password-reset request. Codes sent "by e-mail" are readable at /__control/accounts/codes.
import { randomUUID } from 'node:crypto';
import { error, json } from '../reply.js';
import {
  accountsOf,
  byName,
  checkSecondFactor,
  deviceFromHeaders,
  findUser,
  log,
  openSession,
  sixDigits,
} from '../accounts.js';

function maskEmail(email) {
  const [name, domain] = email.split('@');
  return `${name.slice(0, 1)}***@${domain}`;
}

function sendCode(accounts, target, method) {
  const code = sixDigits();
  accounts.codes[`${target.id}:${method}`] = code;
  return code;
}

function login({ service, request, body }) {
  const accounts = accountsOf(service);
  const { username, password, deviceName = '', platform = '', trustToken } = body ?? {};
  const target = byName(accounts, username);
  if (!target || target.password !== password) return error(401, 'Kullanıcı adı veya şifre hatalı');
  if (target.frozen) return error(403, 'Hesabın donduruldu');
  if (!target.emailVerified) {
    sendCode(accounts, target, 'email');
    return json(200, { requiresEmailVerification: true, pendingUserId: target.id, maskedEmail: maskEmail(target.email) });
  }
  if (target.verifyIp) {
    sendCode(accounts, target, 'ip');
    return json(200, { requiresIpVerification: true, pendingUserId: target.id, maskedEmail: maskEmail(target.email) });
  }
  const trusted = trustToken && accounts.trustTokens[trustToken] === target.id;
  if (target.twoFactor.enabled && !trusted) {
    const pendingToken = `pending-${randomUUID()}`;
    accounts.pendingTwoFactor[pendingToken] = { userId: target.id };
    return json(200, { requiresTwoFactor: true, pendingToken });
  }
  return json(200, openSession(accounts, request, target, { deviceName, platform }));
}

function verifyTwoFactor({ service, request, body }) {
  const accounts = accountsOf(service);
  const { pendingToken, code, trustDevice, deviceName = '', platform = '' } = body ?? {};
  const pending = accounts.pendingTwoFactor[pendingToken];
  if (!pending) return error(401, 'Oturum süresi doldu, tekrar giriş yap');
  const target = findUser(accounts, (u) => u.id === pending.userId);
  delete accounts.pendingTwoFactor[pendingToken];
  if (!target || !checkSecondFactor(target, code)) {
    // A failed attempt spends the pending token and hands out a fresh one.
    const fresh = `pending-${randomUUID()}`;
    if (target) accounts.pendingTwoFactor[fresh] = { userId: target.id };
    return json(401, { error: 'Kod hatalı', pendingToken: fresh });
  }
  const answer = openSession(accounts, request, target, { deviceName, platform });
  if (trustDevice === true) {
    const trustToken = `trust-${randomUUID()}`;
    accounts.trustTokens[trustToken] = target.id;
    answer.trustToken = trustToken;
  }
  return json(200, answer);
}

function register({ service, request, body }) {
  const accounts = accountsOf(service);
  if (!accounts.registerEnabled) return error(403, 'Kayıt kapalı');
  const { username, email, password } = body ?? {};
  if (!username || !email || !password) return error(400, 'Tüm alanlar gerekli');
  if (byName(accounts, username)) return error(409, 'Bu kullanıcı adı alınmış');
  const target = {
    ...structuredClone(accounts.users[0]),
    id: accounts.nextUserId++,
    username,
    email,
    password,
    badge: 'none',
    isAdmin: false,
    avatarFileId: null,
    createdAt: new Date().toISOString(),
    emailVerified: false,
    verifyIp: false,
    frozen: false,
    twoFactor: { enabled: false, secret: null, pendingSecret: null, recoveryCodes: [] },
    registeredFrom: deviceFromHeaders(request),
  };
  accounts.users.push(target);
  log(accounts, target.id, 'register');
  sendCode(accounts, target, 'email');
  return json(200, { requiresEmailVerification: true, pendingUserId: target.id, maskedEmail: maskEmail(email) });
}

function verifyCode(method) {
  return ({ service, request, body }) => {
    const accounts = accountsOf(service);
    const { userId, code } = body ?? {};
    const target = findUser(accounts, (u) => u.id === Number(userId));
    const key = `${target?.id}:${method}`;
    if (!target || !accounts.codes[key] || accounts.codes[key] !== String(code)) return error(400, 'Kod hatalı');
    delete accounts.codes[key];
    if (method === 'email') target.emailVerified = true;
    else target.verifyIp = false;
    return json(200, openSession(accounts, request, target, deviceFromHeaders(request)));
  };
}

export default [
  { method: 'POST', path: '/api/auth/login', handle: login },
  { method: 'POST', path: '/api/auth/2fa/verify', handle: verifyTwoFactor },
  { method: 'POST', path: '/api/auth/register', handle: register },
  { method: 'POST', path: '/api/auth/verify-email', handle: verifyCode('email') },
  { method: 'POST', path: '/api/auth/verify-ip', handle: verifyCode('ip') },
  {
    method: 'POST',
    path: '/api/auth/resend-email-verification',
    handle: ({ service, body }) => {
      const accounts = accountsOf(service);
      const target = findUser(accounts, (u) => u.id === Number(body?.userId));
      if (!target) return error(404, 'Kullanıcı yok');
      sendCode(accounts, target, 'email');
      return json(200, { sent: true });
    },
  },
  {
    method: 'POST',
    path: '/api/auth/forgot-password',
    handle: ({ service, body }) => {
      const accounts = accountsOf(service);
      const target = findUser(accounts, (u) => u.email === body?.email);
      return json(200, { maskedEmail: target ? maskEmail(target.email) : undefined });
    },
  },
  {
    method: 'GET',
    path: '/api/auth/register-status',
    handle: ({ service }) => json(200, { enabled: accountsOf(service).registerEnabled }),
  },
];
