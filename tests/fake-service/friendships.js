// Who is friends with whom: pairs of user ids in `state.friends.friendships` (symmetric), the
// book the friend routes keep. Tests make two users friends with POST
// /__control/friends/befriend {a, b} (user ids).
import { accountsOf } from './accounts.js';

const HUB = '/hubs/notifications';

export function friendBook(state) {
  state.friends ??= { nextId: 1, requests: [], friendships: [] };
  return state.friends;
}

export function areFriends(state, a, b) {
  return a !== b && friendBook(state).friendships.some(([x, y]) => (x === a && y === b) || (x === b && y === a));
}

export function befriend(state, a, b) {
  if (a === b || areFriends(state, a, b)) return;
  friendBook(state).friendships.push([a, b]);
}

export function friendIdsOf(state, userId) {
  return friendBook(state).friendships.flatMap(([x, y]) => (x === userId ? [y] : y === userId ? [x] : []));
}

/** The account or test-session user with this id, as {id, username, badge, avatarFileId}. */
export function userRecord(service, id) {
  const account = accountsOf(service)?.users.find((entry) => entry.id === id);
  if (account) return { id: account.id, username: account.username, badge: account.badge ?? 'none', avatarFileId: account.avatarFileId ?? null };
  const session = Object.values(service.state.sessions).find((entry) => entry.id === id);
  return session ? { id: session.id, username: session.username, badge: session.badge ?? 'none', avatarFileId: null } : null;
}

/** Whether the user has a connection to the notification hub. */
export function isOnline(service, userId) {
  const hub = service.hubs.get(HUB);
  return Boolean(hub?.describe().some((connection) => service.userOf(connection.accessToken)?.id === userId));
}
