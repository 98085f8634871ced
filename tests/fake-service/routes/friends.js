// The user's friends (see friendships.js) and the control that makes two users friends.
import { error, json } from '../reply.js';
import { befriend, friendIdsOf, isOnline, userRecord } from '../friendships.js';

export default [
  {
    method: 'GET',
    path: '/api/friends',
    handle: ({ state, service, user }) => {
      const friends = friendIdsOf(state, user.id)
        .map((id) => userRecord(service, id))
        .filter(Boolean)
        .map((friend) => ({
          id: friend.id,
          friendId: friend.id,
          username: friend.username,
          avatarFileId: friend.avatarFileId,
          badge: friend.badge,
          isOnline: isOnline(service, friend.id),
          unreadCount: 0,
        }));
      return json(200, { friends });
    },
  },
  {
    method: 'POST',
    path: '/__control/friendships',
    handle: ({ state, service, body }) => {
      const a = userRecord(service, body?.a);
      const b = userRecord(service, body?.b);
      if (!a || !b || a.id === b.id) return error(400, 'two different known users are needed');
      befriend(state, a.id, b.id);
      return json(200, { friendships: state.friendships });
    },
  },
];
