// The voice rooms of the fake service, shared by its REST routes and its voice UDP server.
import { randomBytes } from 'node:crypto';
import { accountsOf } from './accounts.js';

export const ROOM_NAME_MAX = 50;
export const ROOM_PASSWORD_MAX = 32;
export const ROOM_CAPACITY_MIN = 2;
export const ROOM_CAPACITY_MAX = 16;

export function voiceOf(service) {
  return service.state.voice;
}

/** A room's id: the trimmed name in lower case, each run of white space turned into "-". */
export function roomIdOf(name) {
  return name.trim().toLowerCase().replace(/\s+/g, '-');
}

export function findRoom(service, roomId) {
  return voiceOf(service).rooms.find((room) => room.roomId === roomId) ?? null;
}

/** A room as the service lists it: the password itself never leaves. */
export function publicRoom(room) {
  return {
    roomId: room.roomId,
    hasPassword: Boolean(room.password),
    userCount: room.users.length,
    maxUsers: room.maxUsers,
    users: room.users.map((user) => ({ ...user })),
  };
}

/** The voice credentials of a user id, made once and kept until a reset. */
export function credentialsOf(service, userId) {
  const voice = voiceOf(service);
  voice.credentials[userId] ??= { apiKey: randomBytes(16).toString('hex'), apiSecret: randomBytes(32).toString('hex') };
  return voice.credentials[userId];
}

/** The room-list record of a user id: the account's name, avatar and badge where known. */
export function roomUser(service, userId, displayName) {
  const account = accountsOf(service)?.users.find((user) => String(user.id) === userId);
  return {
    userId,
    displayName: displayName || account?.username || userId,
    avatarFileId: account?.avatarFileId ?? null,
    isSpeaking: false,
    isMuted: false,
    badge: account?.badge ?? null,
  };
}
