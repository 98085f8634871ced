// Who is friends with whom, as pairs of user ids in `state.friendships` (symmetric). Tests make
// two users friends with POST /__control/friendships {a, b} (ids or usernames).
import { accountsOf } from './accounts.js';

const HUB = '/hubs/notifications';

function pairsOf(state) {
  state.friendships ??= [];
  return state.friendships;
}

export function areFriends(state, a, b) {
  return a !== b && pairsOf(state).some(([x, y]) => (x === a && y === b) || (x === b && y === a));
}

export function befriend(state, a, b) {
  if (a === b || areFriends(state, a, b)) return;
  pairsOf(state).push([a, b]);
}

export function friendIdsOf(state, userId) {
  return pairsOf(state).flatMap(([x, y]) => (x === userId ? [y] : y === userId ? [x] : []));
}

/** The account or test-session user with this id or username, as {id, username, badge}. */
export function userRecord(service, key) {
  const matches = (entry) => entry.id === key || entry.username === key;
  const account = accountsOf(service)?.users.find(matches);
  if (account) return { id: account.id, username: account.username, badge: account.badge ?? 'none', avatarFileId: account.avatarFileId ?? null };
  const session = Object.values(service.state.sessions).find(matches);
  return session ? { id: session.id, username: session.username, badge: session.badge ?? 'none', avatarFileId: null } : null;
}

/** Whether the user has a connection to the notification hub. */
export function isOnline(service, userId) {
  const hub = service.hubs.get(HUB);
  return Boolean(hub?.describe().some((connection) => service.userOf(connection.accessToken)?.id === userId));
}
