// Friends between the fake's users: requests (sent, accepted, rejected, cancelled), friendships,
// the user search and the friendship status. Every change is pushed over the notification hub to
// the other user, as the service does: ReceiveFriendRequest, FriendRequestAccepted,
// FriendRequestRejected and FriendRemoved.
import { accountsOf } from '../accounts.js';
import { friendBook } from '../friendships.js';
import { error, json } from '../reply.js';
import { pushToUser, usernameOf } from './chat.js';

const friendsOf = friendBook;

function userOf(service, id) {
  const account = accountsOf(service)?.users.find((u) => u.id === id);
  if (account) return account;
  const username = usernameOf(service, id);
  return username ? { id, username, avatarFileId: null, badge: 'none', bio: '' } : null;
}

const areFriends = (book, a, b) => book.friendships.some(([x, y]) => (x === a && y === b) || (x === b && y === a));
const pendingBetween = (book, from, to) => book.requests.find((r) => r.senderId === from && r.receiverId === to);

function statusOf(book, me, other) {
  if (areFriends(book, me, other)) return { status: 'friends', requestId: null };
  const sent = pendingBetween(book, me, other);
  if (sent) return { status: 'pending_sent', requestId: sent.id };
  const received = pendingBetween(book, other, me);
  if (received) return { status: 'pending_received', requestId: received.id };
  return { status: 'none', requestId: null };
}

function incomingView(service, request) {
  const sender = userOf(service, request.senderId);
  return {
    id: request.id,
    senderId: request.senderId,
    senderUsername: sender?.username ?? '',
    senderAvatarFileId: sender?.avatarFileId ?? null,
    senderBadge: sender?.badge ?? 'none',
    createdAt: request.createdAt,
  };
}

function unreadFrom(state, from, to) {
  return (state.chat?.messages ?? []).filter((m) => m.senderId === from && m.receiverId === to && !m.isRead).length;
}

function befriend(book, a, b) {
  book.requests = book.requests.filter((r) => !((r.senderId === a && r.receiverId === b) || (r.senderId === b && r.receiverId === a)));
  if (!areFriends(book, a, b)) book.friendships.push([a, b]);
}

// The request `params.id` where the signed-in user is `side` ("receiverId" or "senderId").
function ownRequest(book, params, user, side) {
  return book.requests.find((r) => r.id === Number(params.id) && r[side] === user.id) ?? null;
}

export default [
  {
    method: 'GET',
    path: '/api/friends',
    handle: ({ state, service, user }) => {
      const book = friendsOf(state);
      const friends = book.friendships
        .filter(([a, b]) => a === user.id || b === user.id)
        .map(([a, b], index) => {
          const other = userOf(service, a === user.id ? b : a);
          return {
            id: index + 1,
            friendId: other.id,
            username: other.username,
            avatarFileId: other.avatarFileId ?? null,
            badge: other.badge ?? 'none',
            isOnline: false,
            unreadCount: unreadFrom(state, other.id, user.id),
          };
        });
      return json(200, { friends });
    },
  },
  {
    method: 'GET',
    path: '/api/friends/count',
    handle: ({ state, user }) => {
      const book = friendsOf(state);
      return json(200, {
        friends: book.friendships.filter(([a, b]) => a === user.id || b === user.id).length,
        incoming: book.requests.filter((r) => r.receiverId === user.id).length,
        outgoing: book.requests.filter((r) => r.senderId === user.id).length,
      });
    },
  },
  {
    method: 'GET',
    path: '/api/friends/requests/incoming',
    handle: ({ state, service, user }) =>
      json(200, { requests: friendsOf(state).requests.filter((r) => r.receiverId === user.id).map((r) => incomingView(service, r)) }),
  },
  {
    method: 'GET',
    path: '/api/friends/requests/outgoing',
    handle: ({ state, service, user }) =>
      json(200, {
        requests: friendsOf(state)
          .requests.filter((r) => r.senderId === user.id)
          .map((r) => {
            const receiver = userOf(service, r.receiverId);
            return { id: r.id, receiverId: r.receiverId, receiverUsername: receiver?.username ?? '', receiverAvatarFileId: receiver?.avatarFileId ?? null };
          }),
      }),
  },
  {
    method: 'GET',
    path: '/api/friends/search',
    handle: ({ state, service, user, query }) => {
      const text = (query.get('q') ?? '').trim().toLowerCase();
      if (text.length < 2) return json(200, { users: [] });
      const book = friendsOf(state);
      const users = (accountsOf(service)?.users ?? [])
        .filter((u) => u.id !== user.id && u.username.toLowerCase().includes(text))
        .map((u) => {
          const { status, requestId } = statusOf(book, user.id, u.id);
          return { id: u.id, username: u.username, avatarFileId: u.avatarFileId ?? null, badge: u.badge ?? 'none', bio: u.bio ?? '', friendshipStatus: status, requestId };
        });
      return json(200, { users });
    },
  },
  {
    method: 'GET',
    path: '/api/friends/status/:id',
    handle: ({ state, service, user, params }) => {
      const other = Number(params.id);
      if (!userOf(service, other)) return error(404, 'Kullanıcı bulunamadı');
      return json(200, statusOf(friendsOf(state), user.id, other));
    },
  },
  {
    method: 'POST',
    path: '/api/friends/requests',
    handle: ({ state, service, user, body }) => {
      const book = friendsOf(state);
      const target = Number(body?.userId);
      if (!Number.isInteger(target) || target === user.id || !userOf(service, target)) return error(404, 'Kullanıcı bulunamadı');
      if (areFriends(book, user.id, target)) return error(400, 'Zaten arkadaşsınız');
      if (pendingBetween(book, user.id, target) || pendingBetween(book, target, user.id)) return error(400, 'Bekleyen bir istek var');
      const request = { id: book.nextId++, senderId: user.id, receiverId: target, createdAt: new Date().toISOString() };
      book.requests.push(request);
      // The push names the request `requestId`, where the request lists say `id`.
      const { id: requestId, createdAt, ...sender } = incomingView(service, request);
      pushToUser(service, target, 'ReceiveFriendRequest', { requestId, ...sender, timestamp: createdAt });
      return json(200, { success: true, requestId: request.id });
    },
  },
  {
    method: 'POST',
    path: '/api/friends/requests/:id/accept',
    handle: ({ state, service, user, params }) => {
      const book = friendsOf(state);
      const request = ownRequest(book, params, user, 'receiverId');
      if (!request) return error(404, 'İstek bulunamadı');
      befriend(book, request.senderId, request.receiverId);
      pushToUser(service, request.senderId, 'FriendRequestAccepted', { requestId: request.id, userId: user.id, friendUsername: user.username, timestamp: new Date().toISOString() });
      return json(200, { success: true });
    },
  },
  {
    method: 'POST',
    path: '/api/friends/requests/:id/reject',
    handle: ({ state, service, user, params }) => {
      const book = friendsOf(state);
      const request = ownRequest(book, params, user, 'receiverId');
      if (!request) return error(404, 'İstek bulunamadı');
      book.requests = book.requests.filter((r) => r !== request);
      pushToUser(service, request.senderId, 'FriendRequestRejected', { requestId: request.id, userId: user.id });
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/friends/requests/:id',
    handle: ({ state, user, params }) => {
      const book = friendsOf(state);
      const request = ownRequest(book, params, user, 'senderId');
      if (!request) return error(404, 'İstek bulunamadı');
      book.requests = book.requests.filter((r) => r !== request);
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/friends/:friendId',
    handle: ({ state, service, user, params }) => {
      const book = friendsOf(state);
      const other = Number(params.friendId);
      if (!areFriends(book, user.id, other)) return error(404, 'Arkadaş bulunamadı');
      book.friendships = book.friendships.filter(([a, b]) => !((a === user.id && b === other) || (a === other && b === user.id)));
      pushToUser(service, other, 'FriendRemoved', { removedByUserId: user.id });
      return json(200, { success: true });
    },
  },
  {
    // Test control: two users become friends at once.
    method: 'POST',
    path: '/__control/friends/befriend',
    handle: ({ state, service, body }) => {
      const a = Number(body?.a);
      const b = Number(body?.b);
      if (!userOf(service, a) || !userOf(service, b) || a === b) return error(404, 'no such users');
      befriend(friendsOf(state), a, b);
      return json(200, { success: true });
    },
  },
];
