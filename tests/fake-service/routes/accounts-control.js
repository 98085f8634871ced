// Control endpoints of the accounts, for tests: the codes sent by "e-mail", the current
// two-factor code of a user, a user's record, and signing a user in directly.
import { error, json } from '../reply.js';
import { accountsOf, byName, openSession, totp } from '../accounts.js';

export default [
  { method: 'GET', path: '/__control/accounts/codes', handle: ({ service }) => json(200, accountsOf(service).codes) },
  {
    method: 'GET',
    path: '/__control/accounts/users/:username',
    handle: ({ service, params }) => {
      const target = byName(accountsOf(service), params.username);
      return target ? json(200, target) : error(404, `no user ${params.username}`);
    },
  },
  {
    // Changes fields of a user, e.g. {frozen: true} or {verifyIp: true}.
    method: 'PATCH',
    path: '/__control/accounts/users/:username',
    handle: ({ service, params, body }) => {
      const target = byName(accountsOf(service), params.username);
      if (!target) return error(404, `no user ${params.username}`);
      Object.assign(target, body ?? {});
      return json(200, target);
    },
  },
  {
    // The code the user's authenticator shows now (for the enabled secret, else the pending one).
    method: 'GET',
    path: '/__control/accounts/totp/:username',
    handle: ({ service, params }) => {
      const target = byName(accountsOf(service), params.username);
      const secret = target?.twoFactor.secret ?? target?.twoFactor.pendingSecret;
      return secret ? json(200, { code: totp(secret) }) : error(404, 'no two-factor secret');
    },
  },
  {
    // A session for the user without the sign-in steps: {token, user}.
    method: 'POST',
    path: '/__control/accounts/sign-in/:username',
    handle: ({ service, request, params, body }) => {
      const accounts = accountsOf(service);
      const target = byName(accounts, params.username);
      if (!target) return error(404, `no user ${params.username}`);
      return json(200, openSession(accounts, request, target, body ?? {}));
    },
  },
  {
    // Freezes or unfreezes a session by its token: {token, frozen}.
    method: 'POST',
    path: '/__control/accounts/freeze',
    handle: ({ service, body }) => {
      const session = accountsOf(service).sessions.find((s) => s.token === body?.token);
      if (!session) return error(404, 'no such session');
      session.isFrozen = body.frozen !== false;
      return json(200, { id: session.id, isFrozen: session.isFrozen });
    },
  },
];
