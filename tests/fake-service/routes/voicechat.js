// Voice chat on the service's side: the signed-in user's voice credentials and the room list.
// The rooms are the ones the fake voice server (voice-server.js) lets clients join.
import { error, json } from '../reply.js';
import {
  ROOM_CAPACITY_MAX,
  ROOM_CAPACITY_MIN,
  ROOM_NAME_MAX,
  ROOM_PASSWORD_MAX,
  credentialsOf,
  findRoom,
  publicRoom,
  roomIdOf,
  roomUser,
  voiceOf,
} from '../voice-rooms.js';

function voiceServerOf(service) {
  return service.voiceServer ?? null;
}

function withVoiceServer(handle) {
  return (context) => {
    const server = voiceServerOf(context.service);
    if (!server) return error(409, 'no fake voice server is attached to this service');
    return handle({ ...context, server });
  };
}

export default [
  {
    method: 'GET',
    path: '/api/voicechat/web/token',
    handle: ({ service, user }) => {
      const userId = String(user.id);
      const { displayName } = roomUser(service, userId, user.username);
      return json(200, { data: { ...credentialsOf(service, userId), userId, displayName } });
    },
  },
  {
    method: 'GET',
    path: '/api/voicechat/web/rooms',
    handle: ({ service }) => json(200, { data: voiceOf(service).rooms.map(publicRoom) }),
  },
  {
    method: 'POST',
    path: '/api/voicechat/web/rooms',
    handle: ({ service, body }) => {
      const name = typeof body?.name === 'string' ? body.name.trim() : '';
      if (!name) return error(400, 'Oda adı gerekli');
      if (name.length > ROOM_NAME_MAX) return error(400, `Oda adı en fazla ${ROOM_NAME_MAX} karakter olabilir`);
      const { maxUsers } = body;
      if (!Number.isInteger(maxUsers) || maxUsers < ROOM_CAPACITY_MIN || maxUsers > ROOM_CAPACITY_MAX) {
        return error(400, `Kapasite ${ROOM_CAPACITY_MIN} ile ${ROOM_CAPACITY_MAX} arasında olmalı`);
      }
      const password = body.password ?? null;
      if (password !== null && (typeof password !== 'string' || password.length > ROOM_PASSWORD_MAX)) {
        return error(400, `Şifre en fazla ${ROOM_PASSWORD_MAX} karakter olabilir`);
      }
      const roomId = roomIdOf(name);
      if (findRoom(service, roomId)) return error(409, 'Bu isimde bir oda zaten var');
      const room = { roomId, password: password || null, maxUsers, users: [] };
      voiceOf(service).rooms.push(room);
      return json(201, { data: publicRoom(room), message: 'Oda oluşturuldu' });
    },
  },
  // Control of the attached fake voice server (tests only).
  {
    method: 'GET',
    path: '/__control/voice',
    handle: withVoiceServer(({ server }) => json(200, server.report())),
  },
  {
    // {userId, roomId?, frames? (default 1), intervalMs? (default 20)}: AUDIO from that user to
    // every client in the room (in any room when absent).
    method: 'POST',
    path: '/__control/voice/audio',
    handle: withVoiceServer(({ server, body }) => {
      if (typeof body?.userId !== 'string') return error(400, 'audio needs a "userId"');
      server.sendAudio(body.userId, body);
      return json(200, {});
    }),
  },
  {
    method: 'POST',
    path: '/__control/voice/error',
    handle: withVoiceServer(({ server, body }) => {
      server.sendError(String(body?.message ?? ''));
      return json(200, {});
    }),
  },
  {
    method: 'POST',
    path: '/__control/voice/shutdown',
    handle: withVoiceServer(async ({ server }) => {
      await server.close();
      return json(200, {});
    }),
  },
];
