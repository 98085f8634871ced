// Time-based one-time passwords for the signed-in user: status, setup (a fresh secret and its
// provisioning link), enabling with a first code (answers single-use recovery codes), disabling
// with password and code, and renewing the recovery codes.
import { error, json } from '../reply.js';
import { checkSecondFactor, log, newRecoveryCodes, newSecret, signedIn, totpAccepts } from '../accounts.js';

const ISSUER = 'Trevix';

export default [
  {
    method: 'GET',
    path: '/api/auth/2fa',
    handle: signedIn(({ auth }) =>
      json(200, { enabled: auth.user.twoFactor.enabled, recoveryCodesLeft: auth.user.twoFactor.recoveryCodes.length }),
    ),
  },
  {
    method: 'POST',
    path: '/api/auth/2fa/setup',
    handle: signedIn(({ auth }) => {
      if (auth.user.twoFactor.enabled) return error(400, 'İki adımlı doğrulama zaten açık');
      const secret = newSecret();
      auth.user.twoFactor.pendingSecret = secret;
      const label = encodeURIComponent(`${ISSUER}:${auth.user.username}`);
      return json(200, {
        secret,
        otpauthUrl: `otpauth://totp/${label}?secret=${secret}&issuer=${ISSUER}&digits=6&period=30`,
        issuer: ISSUER,
        account: auth.user.username,
      });
    }),
  },
  {
    method: 'POST',
    path: '/api/auth/2fa/enable',
    handle: signedIn(({ auth, accounts, body }) => {
      const factor = auth.user.twoFactor;
      if (!factor.pendingSecret) return error(400, 'Önce kurulumu başlat');
      if (!totpAccepts(factor.pendingSecret, String(body?.code ?? ''))) return error(400, 'Kod hatalı');
      factor.enabled = true;
      factor.secret = factor.pendingSecret;
      factor.pendingSecret = null;
      factor.recoveryCodes = newRecoveryCodes();
      log(accounts, auth.user.id, '2fa_enable');
      return json(200, { recoveryCodes: [...factor.recoveryCodes] });
    }),
  },
  {
    method: 'POST',
    path: '/api/auth/2fa/disable',
    handle: signedIn(({ auth, accounts, body }) => {
      if (body?.password !== auth.user.password) return error(400, 'Şifre hatalı');
      if (!checkSecondFactor(auth.user, body.code)) return error(400, 'Kod hatalı');
      auth.user.twoFactor = { enabled: false, secret: null, pendingSecret: null, recoveryCodes: [] };
      log(accounts, auth.user.id, '2fa_disable');
      return json(200, { ok: true });
    }),
  },
  {
    method: 'POST',
    path: '/api/auth/2fa/recovery-codes',
    handle: signedIn(({ auth, accounts, body }) => {
      const factor = auth.user.twoFactor;
      if (!factor.enabled || !totpAccepts(factor.secret, String(body?.code ?? ''))) return error(400, 'Kod hatalı');
      factor.recoveryCodes = newRecoveryCodes();
      log(accounts, auth.user.id, '2fa_recovery_regen');
      return json(200, { recoveryCodes: [...factor.recoveryCodes] });
    }),
  },
];
