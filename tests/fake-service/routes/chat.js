// One-to-one chat between the fake's users: conversations, paged messages (newest first from
// the store, ascending in the answer), text and file messages, reads and typing. Each is pushed
// over the notification hub to the users concerned, as the service does.
import { accountsOf } from '../accounts.js';
import { bytes, error, json } from '../reply.js';

const HUB = '/hubs/notifications';
const MAX_PAGE = 100;

function chatOf(state) {
  state.chat ??= { nextId: 1, messages: [] };
  return state.chat;
}

/** The username of a user id among the accounts and the test sessions. */
export function usernameOf(service, id) {
  const account = accountsOf(service)?.users.find((u) => u.id === id);
  if (account) return account.username;
  const session = Object.values(service.state.sessions).find((user) => user.id === id);
  return session?.username ?? null;
}

/** Invokes `target` on every hub connection signed in as `userId`; answers how many got it. */
export function pushToUser(service, userId, target, payload) {
  const hub = service.hubs.get(HUB);
  let sent = 0;
  for (const connection of hub.describe()) {
    if (service.userOf(connection.accessToken)?.id === userId) sent += hub.send(target, [payload], connection.id);
  }
  return sent;
}

function viewOf(message, viewerId) {
  return { ...message, isMine: message.senderId === viewerId };
}

function between(message, a, b) {
  return (message.senderId === a && message.receiverId === b) || (message.senderId === b && message.receiverId === a);
}

function deliver(service, user, message) {
  pushToUser(service, message.senderId, 'ReceiveChatMessage', viewOf(message, message.senderId));
  pushToUser(service, message.receiverId, 'ReceiveChatMessage', viewOf(message, message.receiverId));
  return json(200, { message: viewOf(message, user.id) });
}

function addMessage(state, service, user, receiverId, fields) {
  if (!Number.isInteger(receiverId) || receiverId === user.id || !usernameOf(service, receiverId)) return null;
  const chat = chatOf(state);
  const message = {
    id: chat.nextId++,
    senderId: user.id,
    receiverId,
    senderUsername: user.username,
    isRead: false,
    createdAt: new Date().toISOString(),
    content: null,
    fileId: null,
    fileName: null,
    fileSize: null,
    ...fields,
  };
  chat.messages.push(message);
  return message;
}

const IMAGE_TYPES = /^image\//;

/** The upload of a chat file: a file message to the form's `receiverId`, answered as `{message}`. */
export function chatFileStored({ state, service, user }, file, upload) {
  const receiverId = Number(upload.fields.find(([name]) => name === 'receiverId')?.[1]);
  const message = addMessage(state, service, user, receiverId, {
    messageType: IMAGE_TYPES.test(file.contentType ?? '') ? 'image' : 'file',
    fileId: file.fileId,
    fileName: file.fileName,
    fileSize: file.size,
  });
  return message ? deliver(service, user, message) : error(404, 'Kullanıcı bulunamadı');
}

export default [
  {
    method: 'GET',
    path: '/api/chat/file/:fileId',
    handle: ({ state, service, user, params }) => {
      const shared = chatOf(state).messages.some((m) => m.fileId === params.fileId && (m.senderId === user.id || m.receiverId === user.id));
      const blob = shared ? service.blobs.get(params.fileId) : null;
      if (!blob) return error(404, 'Dosya bulunamadı');
      return bytes(200, blob.bytes, blob.contentType ?? 'application/octet-stream');
    },
  },
  {
    method: 'GET',
    path: '/api/chat/conversations',
    handle: ({ state, service, user }) => {
      const peers = new Map();
      for (const message of chatOf(state).messages) {
        if (message.senderId !== user.id && message.receiverId !== user.id) continue;
        const peer = message.senderId === user.id ? message.receiverId : message.senderId;
        peers.set(peer, message);
      }
      const conversations = [...peers.entries()]
        .sort(([, a], [, b]) => b.id - a.id)
        .map(([peer, last]) => ({
          friendId: peer,
          friendUsername: usernameOf(service, peer),
          friendAvatarFileId: null,
          friendBadge: 'none',
          isOnline: false,
          lastMessage: viewOf(last, user.id),
          unreadCount: chatOf(state).messages.filter((m) => m.senderId === peer && m.receiverId === user.id && !m.isRead).length,
        }));
      return json(200, { conversations });
    },
  },
  {
    method: 'GET',
    path: '/api/chat/messages/:friendId',
    handle: ({ state, user, params, query }) => {
      const peer = Number(params.friendId);
      const limit = Math.min(MAX_PAGE, Math.max(1, Number(query.get('limit') ?? 50) || 50));
      const before = query.has('beforeId') ? Number(query.get('beforeId')) : Infinity;
      const page = chatOf(state)
        .messages.filter((m) => between(m, user.id, peer) && m.id < before)
        .slice(-limit)
        .map((m) => viewOf(m, user.id));
      return json(200, { messages: page });
    },
  },
  {
    method: 'POST',
    path: '/api/chat/messages',
    handle: ({ state, service, user, body }) => {
      const content = typeof body?.content === 'string' ? body.content.trim() : '';
      if (!content) return error(400, 'Mesaj boş olamaz');
      const message = addMessage(state, service, user, Number(body?.receiverId), { messageType: 'text', content });
      return message ? deliver(service, user, message) : error(404, 'Kullanıcı bulunamadı');
    },
  },
  {
    method: 'POST',
    path: '/api/chat/read/:friendId',
    handle: ({ state, service, user, params }) => {
      const peer = Number(params.friendId);
      let changed = 0;
      for (const m of chatOf(state).messages) {
        if (m.senderId === peer && m.receiverId === user.id && !m.isRead) {
          m.isRead = true;
          changed += 1;
        }
      }
      if (changed) {
        // The peer learns its messages were read; the reader's other computers, that this chat
        // holds nothing unread any more. `senderId` names whose messages were read.
        const read = { readByUserId: user.id, senderId: peer };
        pushToUser(service, peer, 'MessagesRead', read);
        pushToUser(service, user.id, 'MessagesRead', read);
      }
      return json(200, { success: true });
    },
  },
  {
    method: 'POST',
    path: '/api/chat/typing/:friendId',
    handle: ({ service, user, params }) => {
      pushToUser(service, Number(params.friendId), 'UserTyping', { userId: user.id });
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/chat/messages/:id',
    handle: ({ state, user, params }) => {
      const chat = chatOf(state);
      const index = chat.messages.findIndex((m) => m.id === Number(params.id) && m.senderId === user.id);
      if (index < 0) return error(404, 'Mesaj bulunamadı');
      chat.messages.splice(index, 1);
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/chat/unread',
    handle: ({ state, user }) => json(200, { count: chatOf(state).messages.filter((m) => m.receiverId === user.id && !m.isRead).length }),
  },
  {
    // Test control: a message from one user to another, as if sent from elsewhere. With `count`,
    // that many messages ("content 1" …) become the chat's history, pushed to nobody.
    method: 'POST',
    path: '/__control/chat/send',
    handle: ({ state, service, body }) => {
      const sender = { id: Number(body?.senderId), username: usernameOf(service, Number(body?.senderId)) };
      if (!sender.username) return error(404, 'no such sender');
      const receiverId = Number(body?.receiverId);
      if (Number.isInteger(body?.count)) {
        for (let i = 1; i <= body.count; i++)
          if (!addMessage(state, service, sender, receiverId, { messageType: 'text', content: `${body?.content ?? ''} ${i}` })) return error(404, 'no such receiver');
        return json(200, { count: body.count });
      }
      const message = addMessage(state, service, sender, receiverId, { messageType: 'text', content: String(body?.content ?? '') });
      return message ? deliver(service, sender, message) : error(404, 'no such receiver');
    },
  },
];
