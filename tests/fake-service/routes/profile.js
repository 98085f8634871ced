// The signed-in user's own account: the profile record, its changes, the avatar, password,
// e-mail, deletion and the activity log; and everybody's public profile.
import { receiveUpload } from '../received-uploads.js';
import { error, json } from '../reply.js';
import { accountsOf, authenticate, byName, checkSecondFactor, log, signedIn } from '../accounts.js';

function me(user) {
  const { password: _password, twoFactor, frozen: _frozen, emailVerified: _e, verifyIp: _i, registeredFrom: _r, ...rest } = user;
  return { ...rest, twoFactorEnabled: twoFactor.enabled };
}

export default [
  { method: 'GET', path: '/api/auth/me', handle: signedIn(({ auth }) => json(200, me(auth.user))) },
  {
    method: 'PUT',
    path: '/api/auth/profile',
    handle: signedIn(({ auth, accounts, body }) => {
      const { username, bio, isProfilePublic, allowGroupInvites, allowWorkspaceInvites } = body ?? {};
      if (typeof username !== 'string' || username.trim().length < 3) return error(400, 'Kullanıcı adı en az 3 karakter');
      const taken = byName(accounts, username);
      if (taken && taken.id !== auth.user.id) return error(409, 'Bu kullanıcı adı alınmış');
      Object.assign(auth.user, { username, bio: bio ?? '', isProfilePublic, allowGroupInvites, allowWorkspaceInvites });
      log(accounts, auth.user.id, 'profile_update');
      return json(200, me(auth.user));
    }),
  },
  {
    method: 'GET',
    // Public profiles are open to everybody, signed in or not.
    path: '/api/auth/profile/:username',
    handle: ({ service, params }) => {
      const target = byName(accountsOf(service), params.username);
      if (!target || !target.isProfilePublic) return error(404, 'Profil bulunamadı');
      const { id, username, avatarFileId, badge, bio, createdAt, lastLoginAt } = target;
      return json(200, { id, username, avatarFileId, badge, bio, createdAt, lastLoginAt });
    },
  },
  {
    method: 'GET',
    path: '/api/auth/activity',
    handle: signedIn(({ auth, accounts, query }) => {
      const page = Math.max(1, Number(query.get('page') ?? 1));
      const pageSize = Math.max(1, Number(query.get('pageSize') ?? 30));
      const mine = accounts.activity.filter((entry) => entry.userId === auth.user.id);
      return json(200, mine.slice((page - 1) * pageSize, page * pageSize).map(({ userId: _u, ...entry }) => entry));
    }),
  },
  {
    // Answers as every upload endpoint does (uploads.js); a signed-in sender's avatar becomes
    // the new file.
    method: 'POST',
    path: '/api/auth/avatar',
    handle: (context) => {
      const { upload, reply } = receiveUpload(context);
      if (reply) return reply;
      const file = upload.files.at(-1);
      if (!file) return error(400, 'Dosya yok');
      const auth = authenticate(context.service, context.request);
      if (!auth.reply) {
        auth.user.avatarFileId = file.fileId;
        log(accountsOf(context.service), auth.user.id, 'avatar_upload');
      }
      const { fileId, fileName, contentType, size } = file;
      return json(200, { id: fileId, fileId, fileName, contentType, size });
    },
  },
  {
    method: 'DELETE',
    path: '/api/auth/avatar',
    handle: signedIn(({ auth, accounts }) => {
      auth.user.avatarFileId = null;
      log(accounts, auth.user.id, 'avatar_delete');
      return json(200, { ok: true });
    }),
  },
  {
    method: 'POST',
    path: '/api/auth/change-password',
    handle: signedIn(({ auth, accounts, body }) => {
      if (body?.currentPassword !== auth.user.password) return error(400, 'Mevcut şifre hatalı');
      if (typeof body.newPassword !== 'string' || body.newPassword.length < 6) return error(400, 'Yeni şifre en az 6 karakter');
      auth.user.password = body.newPassword;
      log(accounts, auth.user.id, 'password_change');
      return json(200, { ok: true });
    }),
  },
  {
    method: 'PUT',
    path: '/api/auth/email',
    handle: signedIn(({ auth, body }) => {
      if (body?.password !== auth.user.password) return error(400, 'Şifre hatalı');
      auth.user.email = body.newEmail;
      return json(200, { requiresVerification: false });
    }),
  },
  {
    method: 'POST',
    path: '/api/auth/delete-account',
    handle: signedIn(({ auth, accounts, body }) => {
      if (body?.password !== auth.user.password) return error(400, 'Şifre hatalı');
      if (auth.user.twoFactor.enabled && !checkSecondFactor(auth.user, body.code)) return error(400, 'Kod hatalı');
      accounts.users = accounts.users.filter((u) => u.id !== auth.user.id);
      accounts.sessions = accounts.sessions.filter((s) => s.userId !== auth.user.id);
      return json(200, { ok: true });
    }),
  },
];
