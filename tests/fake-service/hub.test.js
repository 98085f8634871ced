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
});

afterEach(async () => {
  for (const socket of open.splice(0)) socket.terminate();
  // Each test starts without the connections of the one before.
  for (const hub of ['notifications', 'watchparty']) await expect.poll(() => control.hubClients(hub)).toBe(0);
});

afterAll(() => service.close());

// A raw client: negotiates, opens the socket and collects every message it receives.
async function connect(hub, { token = 'tok', protocol = 'json' } = {}) {
  const negotiated = await (await fetch(`${service.url}${hub}/negotiate?negotiateVersion=1`, { method: 'POST' })).json();
  const query = new URLSearchParams({ id: negotiated.connectionToken, access_token: token });
  const socket = new WebSocket(`${service.url.replace('http', 'ws')}${hub}?${query}`);
  open.push(socket);
  const messages = [];
  const waiters = [];
  socket.on('message', (data) => {
    for (const record of data.toString().split(RS).filter(Boolean)) messages.push(JSON.parse(record));
    for (const waiter of waiters.splice(0)) waiter();
  });
  const closed = new Promise((resolve) => socket.on('close', (code) => resolve(code)));
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(JSON.stringify({ protocol, version: 1 }) + RS);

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
      connectionToken: client.id,
      availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }],
    });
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

  it("completes the client's calls and logs them", async () => {
    const client = await connect(hub);
    client.send({ type: 1, invocationId: '0', target: 'JoinRoom', arguments: [12, 'wp-token'] });
    expect(await client.next((message) => message.type === 3)).toEqual({ type: 3, invocationId: '0', result: null });
    client.send({ type: 1, target: 'Typing', arguments: [] });
    await expect
      .poll(async () => (await control.hubConnections(name))[0].invocations)
      .toEqual([
        { target: 'JoinRoom', arguments: [12, 'wp-token'] },
        { target: 'Typing', arguments: [] },
      ]);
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

  it('ends the connection when the client sends close', async () => {
    const client = await connect(hub);
    client.send({ type: 7 });
    await client.closed;
    await expect.poll(() => control.hubClients(name)).toBe(0);
  });
});

it('refuses a protocol other than JSON in the handshake', async () => {
  const client = await connect('/hubs/notifications', { protocol: 'messagepack' });
  expect(client.handshake).toEqual({ error: 'protocol messagepack is not supported' });
  await client.closed;
  expect(await control.hubClients()).toBe(0);
});
