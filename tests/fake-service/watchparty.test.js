// @vitest-environment node
// The fake's watch parties: guests known by their room token, the host's approval, and pushes
// only to the approved members that joined the room on the hub.
import { afterAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { useFakeService } from './test-support.js';

const RS = '\u001e';
const fake = useFakeService({ sessions: [['tok-a', { id: 1, username: 'ayse' }]] });
const sockets = [];
afterAll(() => {
  for (const socket of sockets) socket.terminate();
});

async function call(method, path, { body, token, wpToken } = {}) {
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(wpToken ? { 'x-wp-token': wpToken } : {}),
      ...(body ? { 'content-type': 'application/json' } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json().catch(() => undefined) };
}

// A hub client of the watch-party hub that joined `roomId` with `wpToken`; collects what it gets.
async function joinHub(roomId, wpToken, accessToken) {
  const query = new URLSearchParams({ negotiateVersion: '1', ...(accessToken ? { access_token: accessToken } : {}) });
  const negotiated = await (await fetch(`${fake.service.url}/hubs/watchparty/negotiate?${query}`, { method: 'POST' })).json();
  const socketQuery = new URLSearchParams({ id: negotiated.connectionToken, ...(accessToken ? { access_token: accessToken } : {}) });
  const socket = new WebSocket(`${fake.service.url.replace('http', 'ws')}/hubs/watchparty?${socketQuery}`);
  sockets.push(socket);
  const received = [];
  socket.on('message', (data) => {
    for (const record of data.toString().split(RS).filter(Boolean)) {
      const message = JSON.parse(record);
      if (message.type === 1) received.push([message.target, message.arguments[0]]);
    }
  });
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(JSON.stringify({ protocol: 'json', version: 1 }) + RS);
  socket.send(JSON.stringify({ type: 1, invocationId: '1', target: 'JoinRoom', arguments: [roomId, wpToken] }) + RS);
  await expect.poll(async () => (await (await fetch(`${fake.service.url}/__control/watchparty`)).json()).joins.some((join) => join.arguments[1] === wpToken)).toBe(true);
  return received;
}

describe('fake watch party', () => {
  it('a guest waits for approval, then hears the room; refusals keep their place', async () => {
    const room = (await call('POST', '/watchparty/rooms', { token: 'tok-a', body: { name: 'Cuma', requireApproval: true } })).body;
    const hostJoin = (await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { token: 'tok-a' })).body;
    expect(hostJoin).toMatchObject({ role: 'host', status: 'approved' });
    expect((await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { body: {} })).body.error).toBe('Misafir ismi gerekli');

    const guest = (await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { body: { guestName: 'Deniz' } })).body;
    expect(guest.status).toBe('pending');
    const again = (await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { wpToken: guest.sessionToken, body: {} })).body;
    expect(again.memberId).toBe(guest.memberId);

    const host = await joinHub(room.id, hostJoin.sessionToken, 'tok-a');
    const heard = await joinHub(room.id, guest.sessionToken);
    expect((await call('POST', `/watchparty/rooms/${room.id}/members/${guest.memberId}/status?status=approved`, { wpToken: guest.sessionToken })).status).toBe(403);
    expect((await call('POST', `/watchparty/rooms/${room.id}/chat`, { wpToken: guest.sessionToken, body: { message: 'erken' } })).status).toBe(403);

    await call('POST', `/watchparty/rooms/${room.id}/chat`, { token: 'tok-a', body: { message: 'gizli' } });
    await call('POST', `/watchparty/rooms/${room.id}/members/${guest.memberId}/status?status=approved`, { wpToken: hostJoin.sessionToken });
    await call('POST', `/watchparty/rooms/${room.id}/chat`, { wpToken: guest.sessionToken, body: { message: 'selam' } });
    await expect.poll(() => heard.length).toBe(3);
    expect(heard).toEqual([
      ['MemberStatusChanged', { id: guest.memberId, status: 'approved' }],
      ['YourStatusChanged', { status: 'approved' }],
      ['ChatMessage', expect.objectContaining({ memberName: 'Deniz', message: 'selam', isHost: false })],
    ]);
    await expect.poll(() => host.filter(([target]) => target === 'ChatMessage').length).toBe(2);

    // The record of joins outlives the connections.
    await fake.control.closeHub('watchparty', { allowReconnect: true });
    const { joins } = await (await fetch(`${fake.service.url}/__control/watchparty`)).json();
    expect(joins.map((join) => join.arguments)).toEqual([
      [room.id, hostJoin.sessionToken],
      [room.id, guest.sessionToken],
    ]);
  });

  it("serves the room's video to its approved members by their room token, and to no one else", async () => {
    const form = new FormData();
    form.append('file', new Blob(['video bytes'], { type: 'video/webm' }), 'film.webm');
    const uploaded = await fetch(`${fake.service.url}/api/storage/upload`, { method: 'POST', headers: { authorization: 'Bearer tok-a' }, body: form });
    expect(uploaded.status).toBe(200);
    const listed = (await call('GET', '/storage/items', { token: 'tok-a' })).body.items;
    const file = listed.find((item) => item.name === 'film.webm');
    const room = (await call('POST', '/watchparty/rooms', { token: 'tok-a', body: { name: 'Film', requireApproval: true } })).body;
    const hostJoin = (await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { token: 'tok-a' })).body;
    await call('POST', `/watchparty/rooms/${room.id}/file`, { wpToken: hostJoin.sessionToken, body: { fileId: file.id } });
    const { rooms } = await (await fetch(`${fake.service.url}/__control/watchparty`)).json();
    const streamId = rooms.find((entry) => entry.id === room.id).currentFileStreamId;
    const guest = (await call('POST', `/watchparty/rooms/by-code/${room.shortCode}/join`, { body: { guestName: 'Deniz' } })).body;
    const preview = (id, wpToken) => fetch(`${fake.service.url}/api/storage/preview/${id}?wpToken=${wpToken}`);

    expect((await preview(streamId, guest.sessionToken)).status).toBe(401);
    await call('POST', `/watchparty/rooms/${room.id}/members/${guest.memberId}/status?status=approved`, { wpToken: hostJoin.sessionToken });
    const served = await preview(streamId, guest.sessionToken);
    expect(served.status).toBe(200);
    expect(await served.text()).toBe('video bytes');
    expect((await preview(streamId, 'someone-else')).status).toBe(401);
  });
});
