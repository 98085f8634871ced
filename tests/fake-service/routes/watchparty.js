// Watch parties: rooms with a short code, members (signed-in users and guests known by a room
// session token sent as X-WP-Token), approval, control rights, the room's file and playback, and
// chat. Changes are pushed over the watch-party hub to the connections that joined the room with
// `JoinRoom(roomId, sessionToken)`: room news to its approved members, `YourStatusChanged` to the
// member concerned, `RoomClosed` to everyone in it.
//
// GET /__control/watchparty shows the rooms (members with their tokens, messages) and every
// `JoinRoom` call the hub received, including those of connections closed since.
import { randomUUID } from 'node:crypto';
import { error, json } from '../reply.js';
import { treeOf } from '../storage-tree.js';

const HUB = '/hubs/watchparty';
const CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const ROOM_MISSING = 'Oda bulunamadı';
const NOT_MEMBER = 'Bu odanın üyesi değilsiniz';
const HOST_ONLY = 'Bu işlemi sadece oda sahibi yapabilir';
const NO_CONTROL = 'Oynatma kontrol yetkiniz yok';
const STATUSES = new Set(['pending', 'approved', 'rejected', 'kicked']);

function partyOf(state) {
  state.watchparty ??= { nextRoomId: 1, nextMemberId: 1, nextMessageId: 1, rooms: [] };
  return state.watchparty;
}

function newCode(party) {
  for (;;) {
    let code = '';
    for (let i = 0; i < 6; i++) code += CODE_LETTERS[Math.floor(Math.random() * CODE_LETTERS.length)];
    if (!party.rooms.some((room) => room.shortCode === code)) return code;
  }
}

function roomView(room) {
  const { members: _members, messages: _messages, hostUserId: _host, requireApproval: _approval, ...fields } = room;
  return { ...fields, serverNowMs: Date.now() };
}

function memberView({ id, name, isGuest, role, status, canControl }) {
  return { id, name, isGuest, role, status, canControl };
}

/**
 * The owner of the file a watch party plays, for a room session token of an approved member of an
 * open room playing that file (the player's media address carries the token as `?wpToken=`);
 * null for anything else.
 */
export function watchPartyFileOwner(state, sessionToken, streamId) {
  if (!sessionToken) return null;
  const room = partyOf(state).rooms.find(
    (entry) =>
      entry.isActive &&
      entry.currentFileStreamId === streamId &&
      entry.members.some((member) => member.sessionToken === sessionToken && member.status === 'approved'),
  );
  return room ? { id: room.hostUserId } : null;
}

function roomById(state, id) {
  return partyOf(state).rooms.find((room) => room.id === Number(id)) ?? null;
}

// The member making the request: by the room token, else by the signed-in user.
function callerOf(room, request, user) {
  const token = request.headers['x-wp-token'];
  if (token) {
    const member = room.members.find((entry) => entry.sessionToken === token);
    if (member) return member;
  }
  return user ? (room.members.find((entry) => entry.userId === user.id) ?? null) : null;
}

// The member behind a hub connection of the room, or null when it did not join this room.
function memberOnConnection(service, room, connection) {
  const joins = connection.invocations.filter((call) => call.target === 'JoinRoom' && String(call.arguments[0]) === String(room.id));
  for (const { arguments: [, token] } of joins.reverse()) {
    const byToken = token ? room.members.find((member) => member.sessionToken === token) : null;
    if (byToken) return byToken;
    const user = service.userOf(connection.accessToken);
    const byUser = user ? room.members.find((member) => member.userId === user.id) : null;
    if (byUser) return byUser;
  }
  return null;
}

/** Invokes `target(payload)` on the room's hub connections whose member passes `filter`. */
function push(service, room, target, payload, filter = (member) => member.status === 'approved') {
  const hub = service.hubs.get(HUB);
  let sent = 0;
  for (const connection of hub.describe()) {
    const member = memberOnConnection(service, room, connection);
    if (member && filter(member)) sent += hub.send(target, payload === undefined ? [] : [payload], connection.id);
  }
  return sent;
}

// Looks up the room of the request and its caller; answers [room, member] or an error reply.
function withCaller({ state, params, request, user }, { host = false } = {}) {
  const room = roomById(state, params.id);
  if (!room) return [null, null, error(404, ROOM_MISSING)];
  const member = callerOf(room, request, user);
  if (!member) return [room, null, error(403, NOT_MEMBER)];
  if (host && member.role !== 'host') return [room, member, error(403, HOST_ONLY)];
  return [room, member, null];
}

function addMember(party, room, fields) {
  const member = {
    id: party.nextMemberId++,
    isGuest: false,
    role: 'viewer',
    status: room.requireApproval ? 'pending' : 'approved',
    canControl: false,
    userId: null,
    sessionToken: randomUUID(),
    ...fields,
  };
  room.members.push(member);
  return member;
}

function actionText(room, { playing, rate }) {
  if (playing !== room.playbackPlaying) return playing ? 'oynattı' : 'durdurdu';
  if (typeof rate === 'number' && rate !== room.playbackRate) return `hızı ${rate}x yaptı`;
  return 'konumu değiştirdi';
}

export default [
  {
    method: 'GET',
    path: '/api/watchparty/rooms/mine',
    handle: ({ state, user }) =>
      json(200, partyOf(state).rooms.filter((room) => room.hostUserId === user.id && room.isActive).map(roomView)),
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms',
    handle: ({ state, user, body }) => {
      const party = partyOf(state);
      const name = typeof body?.name === 'string' && body.name.trim() ? body.name.trim() : `${user.username} odası`;
      const now = Date.now();
      const room = {
        id: party.nextRoomId++,
        name,
        shortCode: newCode(party),
        isActive: true,
        createdAt: new Date(now).toISOString(),
        currentFileId: null,
        currentFileStreamId: null,
        currentFileName: null,
        currentFileContentType: null,
        currentFolderId: null,
        playbackPlaying: false,
        playbackTime: 0,
        playbackRate: 1,
        playbackUpdatedAtMs: now,
        playbackUpdatedAt: new Date(now).toISOString(),
        hostUserId: user.id,
        requireApproval: body?.requireApproval !== false,
        members: [],
        messages: [],
      };
      addMember(party, room, { name: user.username, role: 'host', status: 'approved', canControl: true, userId: user.id });
      party.rooms.push(room);
      return json(200, roomView(room));
    },
  },
  {
    method: 'GET',
    path: '/api/watchparty/rooms/by-code/:code',
    public: true,
    handle: ({ state, params }) => {
      const room = partyOf(state).rooms.find((entry) => entry.shortCode === params.code);
      return room ? json(200, roomView(room)) : error(404, ROOM_MISSING);
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/by-code/:code/join',
    public: true,
    handle: ({ state, service, params, request, user, body }) => {
      const party = partyOf(state);
      const room = party.rooms.find((entry) => entry.shortCode === params.code);
      if (!room) return error(404, ROOM_MISSING);
      if (!room.isActive) return error(410, 'Bu oda kapatılmış');
      let member = callerOf(room, request, user);
      if (member && (member.status === 'rejected' || member.status === 'kicked')) {
        member.status = room.requireApproval ? 'pending' : 'approved';
        push(service, room, 'MemberStatusChanged', { id: member.id, status: member.status });
      } else if (!member) {
        const guestName = typeof body?.guestName === 'string' ? body.guestName.trim().slice(0, 50) : '';
        if (!user && !guestName) return error(400, 'Misafir ismi gerekli');
        member = user
          ? addMember(party, room, { name: user.username, userId: user.id })
          : addMember(party, room, { name: guestName, isGuest: true });
        push(service, room, 'MemberJoined', memberView(member));
      }
      return json(200, { sessionToken: member.sessionToken, memberId: member.id, status: member.status, role: member.role, room: roomView(room) });
    },
  },
  {
    method: 'GET',
    path: '/api/watchparty/rooms/:id/me',
    public: true,
    handle: (context) => {
      const [, member, refused] = withCaller(context);
      if (refused) return refused;
      return json(200, { memberId: member.id, status: member.status, role: member.role, canControl: member.canControl, sessionToken: member.sessionToken });
    },
  },
  {
    method: 'GET',
    path: '/api/watchparty/rooms/:id/members',
    public: true,
    handle: (context) => {
      const [room, , refused] = withCaller(context);
      return refused ?? json(200, room.members.map(memberView));
    },
  },
  {
    method: 'GET',
    path: '/api/watchparty/rooms/:id/messages',
    public: true,
    handle: (context) => {
      const [room, member, refused] = withCaller(context);
      if (refused) return refused;
      if (member.status !== 'approved') return error(403, NOT_MEMBER);
      return json(200, room.messages.slice(-200));
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/:id/members/:memberId/status',
    public: true,
    handle: (context) => {
      const [room, , refused] = withCaller(context, { host: true });
      if (refused) return refused;
      const status = context.query.get('status');
      if (!STATUSES.has(status)) return error(400, 'Geçersiz durum');
      const target = room.members.find((member) => member.id === Number(context.params.memberId));
      if (!target || target.role === 'host') return error(404, 'Üye bulunamadı');
      target.status = status;
      push(context.service, room, 'MemberStatusChanged', { id: target.id, status });
      push(context.service, room, 'YourStatusChanged', { status }, (member) => member === target);
      return json(200, memberView(target));
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/:id/members/:memberId/permission',
    public: true,
    handle: (context) => {
      const [room, , refused] = withCaller(context, { host: true });
      if (refused) return refused;
      const target = room.members.find((member) => member.id === Number(context.params.memberId));
      if (!target || target.role === 'host') return error(404, 'Üye bulunamadı');
      target.canControl = context.query.get('canControl') === 'true';
      push(context.service, room, 'MemberPermissionChanged', { id: target.id, canControl: target.canControl });
      return json(200, memberView(target));
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/:id/file',
    public: true,
    handle: (context) => {
      const [room, member, refused] = withCaller(context);
      if (refused) return refused;
      if (member.role !== 'host') return error(403, HOST_ONLY);
      const tree = treeOf(context.state, { id: room.hostUserId });
      const file = tree.files.find((entry) => entry.id === Number(context.body?.fileId) && !entry.deletedAt);
      if (!file) return error(404, 'Dosya bulunamadı');
      const now = Date.now();
      Object.assign(room, {
        currentFileId: file.id,
        currentFileStreamId: file.fileId,
        currentFileName: file.name,
        currentFileContentType: file.contentType,
        currentFolderId: context.body?.folderId ?? null,
        playbackPlaying: false,
        playbackTime: 0,
        playbackUpdatedAtMs: now,
        playbackUpdatedAt: new Date(now).toISOString(),
      });
      push(context.service, room, 'FileChanged', {
        fileId: file.id,
        fileStreamId: file.fileId,
        fileName: file.name,
        contentType: file.contentType,
        folderId: room.currentFolderId,
      });
      return json(200, roomView(room));
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/:id/playback',
    public: true,
    handle: (context) => {
      const [room, member, refused] = withCaller(context);
      if (refused) return refused;
      if (member.status !== 'approved' || !(member.role === 'host' || member.canControl)) return error(403, NO_CONTROL);
      const { playing, time, rate } = context.body ?? {};
      if (typeof playing !== 'boolean' || typeof time !== 'number') return error(400, 'Geçersiz oynatma bilgisi');
      const action = actionText(room, { playing, rate });
      const now = Date.now();
      Object.assign(room, {
        playbackPlaying: playing,
        playbackTime: Math.max(0, time),
        playbackRate: typeof rate === 'number' && rate > 0 ? rate : room.playbackRate,
        playbackUpdatedAtMs: now,
        playbackUpdatedAt: new Date(now).toISOString(),
      });
      push(context.service, room, 'PlaybackChanged', {
        playing,
        time: room.playbackTime,
        rate: room.playbackRate,
        serverTime: now,
        actorName: member.name,
        action,
        actorId: member.id,
      });
      return json(200, { success: true });
    },
  },
  {
    method: 'POST',
    path: '/api/watchparty/rooms/:id/chat',
    public: true,
    handle: (context) => {
      const [room, member, refused] = withCaller(context);
      if (refused) return refused;
      if (member.status !== 'approved') return error(403, NOT_MEMBER);
      const text = typeof context.body?.message === 'string' ? context.body.message.trim() : '';
      if (!text) return error(400, 'Mesaj boş olamaz');
      const message = { id: partyOf(context.state).nextMessageId++, memberName: member.name, message: text.slice(0, 500), isHost: member.role === 'host' };
      room.messages.push(message);
      push(context.service, room, 'ChatMessage', message);
      return json(200, message);
    },
  },
  {
    method: 'DELETE',
    path: '/api/watchparty/rooms/:id',
    handle: ({ state, service, params, user }) => {
      const room = roomById(state, params.id);
      if (!room) return error(404, ROOM_MISSING);
      if (room.hostUserId !== user.id) return error(403, HOST_ONLY);
      room.isActive = false;
      push(service, room, 'RoomClosed', undefined, () => true);
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/__control/watchparty',
    handle: ({ state, service }) =>
      json(200, { rooms: partyOf(state).rooms, joins: service.hubs.get(HUB).calls.filter((call) => call.target === 'JoinRoom') }),
  },
];

