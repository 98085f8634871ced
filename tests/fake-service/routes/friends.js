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
        .map((friend, index) => ({
          id: index + 1,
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
    // Test control: two users become friends at once.
    method: 'POST',
    path: '/__control/friends/befriend',
    handle: ({ state, service, body }) => {
      const a = Number(body?.a);
      const b = Number(body?.b);
      if (!userRecord(service, a) || !userRecord(service, b) || a === b) return error(404, 'no such users');
      befriend(state, a, b);
      return json(200, { success: true });
    },
  },
];
