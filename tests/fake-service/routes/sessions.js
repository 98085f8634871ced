// The account's signed-in devices (sessions) and what the user can do to the others: sign one
// out, freeze it (its token then answers 401 "session_frozen"), unfreeze, delete it, or sign
// out all others.
import { error, json } from '../reply.js';
import { log, signedIn } from '../accounts.js';

function view(session, current) {
  const { token: _token, userId: _user, ...rest } = session;
  return { ...rest, isCurrent: session.id === current.id };
}

// One of the user's other sessions, or the reply that refuses the action.
function otherSession(auth, accounts, id) {
  const target = accounts.sessions.find((s) => String(s.id) === id && s.userId === auth.user.id);
  if (!target) return { reply: error(404, 'Cihaz bulunamadı') };
  if (target.id === auth.session.id) return { reply: error(400, 'Kendi oturumun dondurulamaz') };
  return { target };
}

function action(name, change) {
  return signedIn(({ auth, accounts, params }) => {
    const { target, reply } = otherSession(auth, accounts, params.id);
    if (reply) return reply;
    change(accounts, target);
    log(accounts, auth.user.id, name);
    return json(200, { ok: true });
  });
}

const drop = (accounts, target) => {
  accounts.sessions = accounts.sessions.filter((s) => s !== target);
};

export default [
  {
    method: 'GET',
    path: '/api/auth/sessions',
    handle: signedIn(({ auth, accounts }) =>
      json(200, accounts.sessions.filter((s) => s.userId === auth.user.id).map((s) => view(s, auth.session))),
    ),
  },
  {
    method: 'POST',
    path: '/api/auth/sessions/revoke-others',
    handle: signedIn(({ auth, accounts }) => {
      accounts.sessions = accounts.sessions.filter((s) => s.userId !== auth.user.id || s.id === auth.session.id);
      log(accounts, auth.user.id, 'session_revoke');
      return json(200, { ok: true });
    }),
  },
  { method: 'POST', path: '/api/auth/sessions/:id/revoke', handle: action('session_revoke', drop) },
  { method: 'POST', path: '/api/auth/sessions/:id/freeze', handle: action('session_freeze', (_, target) => (target.isFrozen = true)) },
  { method: 'POST', path: '/api/auth/sessions/:id/unfreeze', handle: action('session_unfreeze', (_, target) => (target.isFrozen = false)) },
  { method: 'DELETE', path: '/api/auth/sessions/:id', handle: action('session_delete', drop) },
];
