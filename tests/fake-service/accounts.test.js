// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';
import { TOTP_STEP_SECONDS, totp, totpAccepts } from './accounts.js';

const fake = useFakeService();

async function call(method, path, { body, token, headers = {} } = {}) {
  const response = await fetch(fake.service.url + path, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, reason: response.headers.get('x-auth-reason'), body: text ? JSON.parse(text) : undefined };
}

const login = (extra = {}) => call('POST', '/api/auth/login', { body: { username: 'ayse', password: 'parola123', ...extra } });

async function currentCode(username = 'ayse') {
  return (await call('GET', `/__control/accounts/totp/${username}`)).body.code;
}

// Signs ayse in and turns two-factor on; answers her token and recovery codes.
async function withTwoFactor() {
  const { token } = (await login()).body;
  await call('POST', '/api/auth/2fa/setup', { token });
  const enabled = await call('POST', '/api/auth/2fa/enable', { token, body: { code: await currentCode() } });
  expect(enabled.status).toBe(200);
  return { token, recoveryCodes: enabled.body.recoveryCodes };
}

describe('time-based codes', () => {
  // RFC 6238, SHA-1 test vectors (secret "12345678901234567890"), last six digits.
  const SECRET = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
  it.each([
    [59, '287082'],
    [1111111109, '081804'],
    [2000000000, '279037'],
  ])('at %i s the code is %s', (seconds, code) => {
    expect(totp(SECRET, seconds * 1000)).toBe(code);
  });

  it('accepts the neighbouring steps and nothing further', () => {
    const at = 1111111109 * 1000;
    const step = TOTP_STEP_SECONDS * 1000;
    expect(totpAccepts(SECRET, totp(SECRET, at - step), at)).toBe(true);
    expect(totpAccepts(SECRET, totp(SECRET, at + step), at)).toBe(true);
    expect(totpAccepts(SECRET, totp(SECRET, at + 2 * step), at)).toBe(false);
  });
});

describe('signing in', () => {
  it('opens a session whose token authenticates, and refuses a wrong password', async () => {
    expect((await login({ password: 'yanlis' })).status).toBe(401);
    const { token, user } = (await login({ deviceName: 'Masaüstü', platform: 'linux' })).body;
    expect(user).toMatchObject({ id: 1, username: 'ayse', badge: 'none', isAdmin: false });
    expect((await call('GET', '/api/auth/me', { token })).body).toMatchObject({ username: 'ayse', twoFactorEnabled: false });
    expect((await call('GET', '/api/auth/me')).status).toBe(401);
    expect((await call('GET', '/api/auth/me', { token: 'made-up' })).status).toBe(401);
  });

  it('asks for a code with two-factor on: a wrong one gives a fresh pending token, the right one signs in', async () => {
    await withTwoFactor();
    const first = await login();
    expect(first.body).toMatchObject({ requiresTwoFactor: true });
    const wrong = await call('POST', '/api/auth/2fa/verify', { body: { pendingToken: first.body.pendingToken, code: '000000' } });
    expect(wrong.status).toBe(401);
    expect(wrong.body.pendingToken).toMatch(/^pending-/);
    // The spent token is gone; the fresh one works.
    const stale = await call('POST', '/api/auth/2fa/verify', { body: { pendingToken: first.body.pendingToken, code: await currentCode() } });
    expect(stale.status).toBe(401);
    const right = await call('POST', '/api/auth/2fa/verify', { body: { pendingToken: wrong.body.pendingToken, code: await currentCode() } });
    expect(right.status).toBe(200);
    expect(right.body.token).toMatch(/^tok-/);
    expect(right.body.trustToken).toBeUndefined();
  });

  it('takes each recovery code once', async () => {
    const { recoveryCodes } = await withTwoFactor();
    expect(recoveryCodes).toHaveLength(8);
    const attempt = async () =>
      call('POST', '/api/auth/2fa/verify', { body: { pendingToken: (await login()).body.pendingToken, code: recoveryCodes[0] } });
    expect((await attempt()).status).toBe(200);
    expect((await attempt()).status).toBe(401);
  });

  it('skips the second step on a device that asked to be trusted', async () => {
    await withTwoFactor();
    const pending = (await login()).body.pendingToken;
    const verified = await call('POST', '/api/auth/2fa/verify', { body: { pendingToken: pending, code: await currentCode(), trustDevice: true } });
    const { trustToken } = verified.body;
    expect(trustToken).toMatch(/^trust-/);
    expect((await login({ trustToken })).body.token).toMatch(/^tok-/);
    expect((await login({ trustToken: 'trust-forged' })).body).toMatchObject({ requiresTwoFactor: true });
  });

  it('decodes a percent-encoded device name on registration', async () => {
    const answer = await call('POST', '/api/auth/register', {
      body: { username: 'zeynep', email: 'z@example.com', password: 'parola' },
      headers: { 'x-device-name': encodeURIComponent('Ayşe’nin dizüstü'), 'x-device-platform': 'linux' },
    });
    expect(answer.body).toMatchObject({ requiresEmailVerification: true });
    const codes = (await call('GET', '/__control/accounts/codes')).body;
    const verified = await call('POST', '/api/auth/verify-email', {
      body: { userId: answer.body.pendingUserId, code: codes[`${answer.body.pendingUserId}:email`] },
      headers: { 'x-device-name': encodeURIComponent('Ayşe’nin dizüstü') },
    });
    expect(verified.status).toBe(200);
    const sessions = (await call('GET', '/api/auth/sessions', { token: verified.body.token })).body;
    expect(sessions.map((s) => s.deviceName)).toEqual(['Ayşe’nin dizüstü']);
  });
});

describe('sessions', () => {
  it('a frozen session answers 401 session_frozen until it is unfrozen from another device', async () => {
    const laptop = (await login({ deviceName: 'laptop' })).body.token;
    const phone = (await login({ deviceName: 'phone' })).body.token;
    const list = (await call('GET', '/api/auth/sessions', { token: phone })).body;
    const other = list.find((s) => !s.isCurrent);
    expect(other.deviceName).toBe('laptop');
    expect(list.find((s) => s.isCurrent).deviceName).toBe('phone');
    expect(list[0].token).toBeUndefined();

    await call('POST', `/api/auth/sessions/${other.id}/freeze`, { token: phone });
    expect(await call('GET', '/api/auth/me', { token: laptop })).toMatchObject({ status: 401, reason: 'session_frozen' });
    await call('POST', `/api/auth/sessions/${other.id}/unfreeze`, { token: phone });
    expect((await call('GET', '/api/auth/me', { token: laptop })).status).toBe(200);

    const own = list.find((s) => s.isCurrent);
    expect((await call('POST', `/api/auth/sessions/${own.id}/freeze`, { token: phone })).status).toBe(400);
  });

  it('a frozen account answers 401 account_frozen', async () => {
    const { token } = (await login()).body;
    await call('PATCH', '/__control/accounts/users/ayse', { body: { frozen: true } });
    expect(await call('GET', '/api/auth/me', { token })).toMatchObject({ status: 401, reason: 'account_frozen' });
  });
});
