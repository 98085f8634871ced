// @vitest-environment node
// The hubs speak the SignalR JSON protocol over WebSocket as a SignalR client expects it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { FakeServiceClient } from './client.js';
import { startFakeService } from './server.js';

const RS = '\u001e';
const PING_MS = 50;

let service;
let control;
const open = [];

beforeAll(async () => {
  service = await startFakeService({ hubPingMs: PING_MS });
  control = new FakeServiceClient(service.url);
  for (const token of ['tok', 'tok-a']) await control.signIn(token);
});

const wsUrl = (hub, query) => `${service.url.replace('http', 'ws')}${hub}?${new URLSearchParams(query)}`;

// The negotiate answer, with the access token in the query as a browser's client sends it.
async function negotiate(hub, token) {
  const query = new URLSearchParams({ negotiateVersion: '1', ...(token ? { access_token: token } : {}) });
  return fetch(`${service.url}${hub}/negotiate?${query}`, { method: 'POST' });
}

// The HTTP status a WebSocket upgrade gets: 101 when it opens, else the refusal's status.
function upgradeStatus(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.once('open', () => {
      open.push(socket);
      resolve(101);
    });
    socket.once('unexpected-response', (_request, response) => resolve(response.statusCode));
    socket.once('error', (error) => (error.message.includes('Unexpected server response') ? undefined : reject(error)));
  });
}

afterEach(async () => {
  for (const socket of open.splice(0)) socket.terminate();
  // Each test starts without the connections of the one before.
  for (const hub of ['notifications', 'watchparty']) await expect.poll(() => control.hubClients(hub)).toBe(0);
});

afterAll(() => service.close());

// A raw client: negotiates, opens the socket and collects every message it receives.
async function connect(hub, { token = 'tok', hello = { protocol: 'json', version: 1 } } = {}) {
  const negotiated = await (await negotiate(hub, token)).json();
  const socket = new WebSocket(wsUrl(hub, { id: negotiated.connectionToken, ...(token ? { access_token: token } : {}) }));
  open.push(socket);
  const messages = [];
  const waiters = [];
  socket.on('message', (data) => {
    for (const record of data.toString().split(RS).filter(Boolean)) messages.push(JSON.parse(record));
    for (const waiter of waiters.splice(0)) waiter();
  });
  const closed = new Promise((resolve) => socket.on('close', (code) => resolve(code)));
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(JSON.stringify(hello) + RS);

  async function next(matches) {
    for (;;) {
      const found = messages.find(matches);
      if (found) {
        messages.splice(messages.indexOf(found), 1);
        return found;
      }
      await new Promise((resolve, reject) => {
        waiters.push(resolve);
        setTimeout(() => reject(new Error(`no such message; got ${JSON.stringify(messages)}`)), 2000);
      });
    }
  }

  const handshake = await next(() => true);
  const send = (message) => socket.send(JSON.stringify(message) + RS);
  return { id: negotiated.connectionId, negotiated, handshake, next, send, messages, closed };
}

describe.each(['/hubs/notifications', '/hubs/watchparty'])('%s', (hub) => {
  const name = hub.slice('/hubs/'.length);

  it('negotiates WebSockets and answers the JSON handshake', async () => {
    const client = await connect(hub, { token: 'tok-a' });
    expect(client.negotiated).toEqual({
      negotiateVersion: 1,
      connectionId: client.id,
      connectionToken: expect.any(String),
      availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }],
    });
    expect(client.negotiated.connectionToken).not.toBe(client.id);
    expect(client.handshake).toEqual({});
    expect(await control.hubConnections(name)).toEqual([{ id: client.id, accessToken: 'tok-a', invocations: [] }]);
  });

  it('invokes a method on every connection or on one', async () => {
    const first = await connect(hub);
    const second = await connect(hub);
    const isInvocation = (message) => message.type === 1;

    expect(await control.push('ReceiveToast', [{ title: 'herkese' }], name)).toBe(2);
    for (const client of [first, second]) {
      expect(await client.next(isInvocation)).toEqual({ type: 1, target: 'ReceiveToast', arguments: [{ title: 'herkese' }] });
    }

    expect(await control.push('ReceiveToast', [{ title: 'yalnız ikinci' }], name, second.id)).toBe(1);
    expect((await second.next(isInvocation)).arguments).toEqual([{ title: 'yalnız ikinci' }]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(first.messages.filter(isInvocation)).toEqual([]);
    expect(await control.push('ReceiveToast', [], name, 'no-such-connection')).toBe(0);
  });

  it('pings at its interval', async () => {
    const client = await connect(hub);
    const started = Date.now();
    await client.next((message) => message.type === 6);
    await client.next((message) => message.type === 6);
    expect(Date.now() - started).toBeGreaterThanOrEqual(PING_MS);
  });

  it('closes with the close message and forgets the connection', async () => {
    const kept = await connect(hub);
    const closing = await connect(hub);
    expect(await control.closeHub(name, { error: 'Sunucu kapanıyor', allowReconnect: true, connection: closing.id })).toBe(1);
    expect(await closing.next((message) => message.type === 7)).toEqual({ type: 7, error: 'Sunucu kapanıyor', allowReconnect: true });
    await closing.closed;
    expect((await control.hubConnections(name)).map((connection) => connection.id)).toEqual([kept.id]);
  });

  it("cuts one token's connections without the close message and keeps its negotiations waiting until the network is back", async () => {
    const away = await connect(hub, { token: 'tok-a' });
    const kept = await connect(hub);
    expect(await control.cutHub('tok-a', 3000, name)).toBe(1);
    expect(await away.closed).toBe(1006);
    expect(away.messages.filter((message) => message.type === 7)).toEqual([]);
    expect((await control.hubConnections(name)).map((connection) => connection.id)).toEqual([kept.id]);

    let answered = false;
    const late = negotiate(hub, 'tok-a').finally(() => (answered = true));
    expect((await negotiate(hub, 'tok')).status).toBe(200);
    expect(answered).toBe(false);
    expect((await late).status).toBe(200);
  });

  it('ends the connection when the client sends close', async () => {
    const client = await connect(hub);
    client.send({ type: 7 });
    await client.closed;
    await expect.poll(() => control.hubClients(name)).toBe(0);
  });
});

it("completes the client's calls of the hub's methods, logs them, and fails the others", async () => {
  const client = await connect('/hubs/watchparty');
  client.send({ type: 1, invocationId: '0', target: 'JoinRoom', arguments: [12, 'wp-token'] });
  expect(await client.next((message) => message.type === 3)).toEqual({ type: 3, invocationId: '0', result: null });
  client.send({ type: 1, invocationId: '1', target: 'JoinRoomz', arguments: [12] });
  expect(await client.next((message) => message.type === 3)).toEqual({ type: 3, invocationId: '1', error: "Unknown hub method 'JoinRoomz'" });
  client.send({ type: 1, target: 'JoinRoom', arguments: [13, ''] });
  await expect
    .poll(async () => (await control.hubConnections('watchparty'))[0].invocations)
    .toEqual([
      { target: 'JoinRoom', arguments: [12, 'wp-token'] },
      { target: 'JoinRoom', arguments: [13, ''] },
    ]);
});

it.each([
  ['a protocol other than JSON', { protocol: 'messagepack', version: 1 }, 'protocol messagepack is not supported'],
  ['no version', { protocol: 'json' }, "The server does not support version undefined of the 'json' protocol."],
  ['another version', { protocol: 'json', version: 2 }, "The server does not support version 2 of the 'json' protocol."],
])('refuses a handshake with %s', async (_case, handshake, error) => {
  const client = await connect('/hubs/notifications', { hello: handshake });
  expect(client.handshake).toEqual({ error });
  await client.closed;
  expect(await control.hubClients()).toBe(0);
});

describe('who may connect', () => {
  it.each([
    ['notifications signed out, without a token', '/hubs/notifications', undefined, 200],
    ['notifications with a token of no session', '/hubs/notifications', 'forged', 401],
    ['the watch party with a token of no session', '/hubs/watchparty', 'forged', 401],
    ['the watch party as a guest, without a token', '/hubs/watchparty', undefined, 200],
    ['notifications signed in', '/hubs/notifications', 'tok', 200],
  ])('negotiate: %s', async (_case, hub, token, status) => {
    expect((await negotiate(hub, token)).status).toBe(status);
  });

  it('takes the bearer header at negotiate as well', async () => {
    const response = await fetch(`${service.url}/hubs/notifications/negotiate?negotiateVersion=1`, {
      method: 'POST',
      headers: { authorization: 'Bearer tok' },
    });
    expect(response.status).toBe(200);
  });

  it('opens a socket only with a negotiated connection token, once, and the access token', async () => {
    const hub = '/hubs/notifications';
    const fresh = async () => (await (await negotiate(hub, 'tok')).json());
    expect(await upgradeStatus(wsUrl(hub, { access_token: 'tok' }))).toBe(404);
    expect(await upgradeStatus(wsUrl(hub, { id: 'made-up', access_token: 'tok' }))).toBe(404);
    expect(await upgradeStatus(wsUrl(hub, { id: (await fresh()).connectionId, access_token: 'tok' }))).toBe(404);
    expect(await upgradeStatus(wsUrl(hub, { id: (await fresh()).connectionToken, access_token: 'forged' }))).toBe(401);

    const { connectionToken } = await fresh();
    expect(await upgradeStatus(wsUrl(hub, { id: connectionToken, access_token: 'tok' }))).toBe(101);
    expect(await upgradeStatus(wsUrl(hub, { id: connectionToken, access_token: 'tok' }))).toBe(404);
  });

  it('lets a guest into the watch party', async () => {
    const client = await connect('/hubs/watchparty', { token: null });
    expect(client.handshake).toEqual({});
    expect(await control.hubConnections('watchparty')).toEqual([{ id: client.id, accessToken: null, invocations: [] }]);
  });
});
