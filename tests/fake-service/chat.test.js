// @vitest-environment node
// The fake's chat: paged messages and the hub pushes of sends, reads and typing.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { FakeServiceClient } from './client.js';
import { startFakeService } from './server.js';

const RS = '\u001e';
let service;
let control;
const sockets = [];

beforeAll(async () => {
  service = await startFakeService();
  control = new FakeServiceClient(service.url);
});

afterAll(async () => {
  for (const socket of sockets) socket.terminate();
  await service.close();
});

beforeEach(async () => {
  await control.reset();
  await control.signIn('tok-a', { id: 1, username: 'ayse' });
  await control.signIn('tok-b', { id: 2, username: 'mehmet' });
});

async function call(token, method, path, body) {
  const response = await fetch(`${service.url}/api${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json() };
}

// A hub client that collects the invocations it receives.
async function listen(token) {
  const query = new URLSearchParams({ negotiateVersion: '1', access_token: token });
  const negotiated = await (await fetch(`${service.url}/hubs/notifications/negotiate?${query}`, { method: 'POST' })).json();
  const url = `${service.url.replace('http', 'ws')}/hubs/notifications?${new URLSearchParams({ id: negotiated.connectionToken, access_token: token })}`;
  const socket = new WebSocket(url);
  sockets.push(socket);
  const invocations = [];
  socket.on('message', (data) => {
    for (const record of data.toString().split(RS).filter(Boolean)) {
      const message = JSON.parse(record);
      if (message.type === 1) invocations.push(message);
    }
  });
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(JSON.stringify({ protocol: 'json', version: 1 }) + RS);
  await expect.poll(() => control.hubClients('notifications')).toBeGreaterThan(0);
  return invocations;
}

describe('fake chat', () => {
  it('pushes a sent message to both users, each with its own isMine, then the read and typing', async () => {
    const a = await listen('tok-a');
    const b = await listen('tok-b');
    await expect.poll(() => control.hubClients('notifications')).toBe(2);
    const sent = await call('tok-a', 'POST', '/chat/messages', { receiverId: 2, content: 'selam' });
    expect(sent.body.message).toMatchObject({ senderId: 1, receiverId: 2, content: 'selam', isMine: true });
    await expect.poll(() => a.length + b.length).toBe(2);
    expect(a[0]).toMatchObject({ target: 'ReceiveChatMessage', arguments: [{ id: sent.body.message.id, isMine: true }] });
    expect(b[0]).toMatchObject({ target: 'ReceiveChatMessage', arguments: [{ id: sent.body.message.id, isMine: false }] });

    await call('tok-b', 'POST', '/chat/typing/1');
    await call('tok-b', 'POST', '/chat/read/1');
    await expect.poll(() => a.length).toBe(3);
    expect(a.slice(1).map((m) => [m.target, m.arguments[0]])).toEqual([
      ['UserTyping', { userId: 2 }],
      ['MessagesRead', { readByUserId: 2 }],
    ]);
  });

  it('pages 120 messages as 50, 50 and 20, oldest page last', async () => {
    const messages = Array.from({ length: 120 }, (_, i) => ({
      id: i + 1, senderId: 2, receiverId: 1, senderUsername: 'mehmet', isRead: false, createdAt: '2026-01-01T00:00:00Z',
      messageType: 'text', content: `m${i}`, fileId: null, fileName: null, fileSize: null,
    }));
    service.state.chat = { nextId: 121, messages };
    const first = (await call('tok-a', 'GET', '/chat/messages/2?limit=50')).body.messages;
    const second = (await call('tok-a', 'GET', `/chat/messages/2?limit=50&beforeId=${first[0].id}`)).body.messages;
    const third = (await call('tok-a', 'GET', `/chat/messages/2?limit=50&beforeId=${second[0].id}`)).body.messages;
    expect([first.length, second.length, third.length]).toEqual([50, 50, 20]);
    expect(third[0].content).toBe('m0');
    expect(first.at(-1)).toMatchObject({ content: 'm119', isMine: false });
    const [conversation] = (await call('tok-a', 'GET', '/chat/conversations')).body.conversations;
    expect(conversation).toMatchObject({ friendId: 2, friendUsername: 'mehmet', unreadCount: 120 });
  });
});
