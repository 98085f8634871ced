// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createSocket } from 'node:dgram';
import { FakeServiceClient } from './client.js';
import { startFakeService } from './server.js';
import { AUDIO, HELLO, HELLO_REPLY, JOIN, LEAVE, PING, PONG, ROOM_STATE, SERVER_ERROR, pad, startFakeVoiceServer } from './voice-server.js';

let service;
let voice;
let control;
const TOKEN = 'tok-voice';

beforeAll(async () => {
  service = await startFakeService();
  voice = await startFakeVoiceServer(service);
  control = new FakeServiceClient(service.url);
});

afterAll(async () => {
  await voice.close();
  await service.close();
});

beforeEach(async () => {
  await control.reset();
  await control.signIn(TOKEN, { id: 1, username: 'ayse' });
});

function api(method, path, body, token = TOKEN) {
  return fetch(`${service.url}/api/voicechat/web/${path}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

// A UDP client of the fake voice server that collects what it receives.
async function client() {
  const socket = createSocket('udp4');
  const inbox = [];
  const waiters = [];
  socket.on('message', (message) => {
    inbox.push(message);
    for (const waiter of waiters.splice(0)) waiter();
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  socket.connect(voice.port, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  return {
    send: (bytes) => new Promise((resolve) => socket.send(bytes, resolve)),
    /** The next datagram of this type; anything before it is dropped. */
    async next(type) {
      for (;;) {
        const index = inbox.findIndex((message) => message[0] === type);
        if (index >= 0) return inbox.splice(0, index + 1).pop();
        await new Promise((resolve) => waiters.push(resolve));
      }
    },
    has: (type) => inbox.some((message) => message[0] === type),
    close: () => socket.close(),
  };
}

function hello({ apiKey, apiSecret, userId, displayName }) {
  return Buffer.concat([Buffer.from([HELLO]), pad(apiKey, 32), pad(apiSecret, 64), Buffer.from(`${userId}\0${displayName}\0`)]);
}

function join(roomId, maxUsers, password = '') {
  const bytes = Buffer.concat([Buffer.from([JOIN]), pad(roomId, 64), Buffer.from([0, 0, 0, 0x02, 0xff]), pad(password, 32)]);
  bytes.writeUInt16BE(maxUsers, 66);
  return bytes;
}

const PING_BYTES = Buffer.from([PING, 1, 2, 3, 4, 5, 6, 7, 8]);

async function signedInClient(token = TOKEN) {
  const credentials = (await (await api('GET', 'token', undefined, token)).json()).data;
  const udp = await client();
  await udp.send(hello(credentials));
  const reply = await udp.next(HELLO_REPLY);
  expect(reply[1]).toBe(0);
  return { udp, credentials };
}

describe('voice chat REST routes', () => {
  it('needs a signed-in user and keeps one set of credentials per user', async () => {
    expect((await api('GET', 'rooms', undefined, null)).status).toBe(401);
    const first = (await (await api('GET', 'token')).json()).data;
    const again = (await (await api('GET', 'token')).json()).data;
    expect(first).toMatchObject({ userId: '1', displayName: 'ayse' });
    expect(first.apiKey).toMatch(/^[0-9a-f]{32}$/);
    expect(again).toEqual(first);
  });

  it('creates rooms under the id made from the name and lists them without passwords', async () => {
    const created = await api('POST', 'rooms', { name: ' Takım  Toplantısı ', maxUsers: 4, password: 'gizli' });
    expect(created.status).toBe(201);
    expect((await created.json()).data).toMatchObject({ roomId: 'takım-toplantısı', hasPassword: true, maxUsers: 4, userCount: 0 });
    expect((await api('POST', 'rooms', { name: 'takım toplantısı', maxUsers: 4 })).status).toBe(409);
    const listed = (await (await api('GET', 'rooms')).json()).data;
    expect(listed).toEqual([{ roomId: 'takım-toplantısı', hasPassword: true, userCount: 0, maxUsers: 4, users: [] }]);
  });

  it.each([
    [{ name: '  ', maxUsers: 4 }, 'Oda adı gerekli'],
    [{ name: 'x'.repeat(51), maxUsers: 4 }, /50/],
    [{ name: 'a', maxUsers: 1 }, /Kapasite/],
    [{ name: 'a', maxUsers: 17 }, /Kapasite/],
    [{ name: 'a', maxUsers: 4, password: 'p'.repeat(33) }, /Şifre/],
  ])('refuses %j', async (body, message) => {
    const answer = await api('POST', 'rooms', body);
    expect(answer.status).toBe(400);
    expect((await answer.json()).error).toMatch(message);
  });
});

describe('fake voice server', () => {
  it('refuses wrong credentials with the matching status', async () => {
    const credentials = (await (await api('GET', 'token')).json()).data;
    const udp = await client();
    await udp.send(hello({ ...credentials, apiKey: 'wrong' }));
    expect([...(await udp.next(HELLO_REPLY))]).toEqual([HELLO_REPLY, 1]);
    await udp.send(hello({ ...credentials, apiSecret: 'wrong' }));
    expect([...(await udp.next(HELLO_REPLY))]).toEqual([HELLO_REPLY, 2]);
    udp.close();
  });

  it('joins with the right password only, and keeps the room list in step', async () => {
    await api('POST', 'rooms', { name: 'oda', maxUsers: 4, password: 'gizli' });
    const { udp } = await signedInClient();
    await udp.send(join('oda', 4, 'yanlış'));
    await udp.send(PING_BYTES);
    expect([...(await udp.next(PONG))]).toEqual([PONG, ...PING_BYTES.subarray(1)]);
    expect(udp.has(ROOM_STATE)).toBe(false);

    await udp.send(join('oda', 4, 'gizli'));
    const state = await udp.next(ROOM_STATE);
    expect(state.length).toBe(71);
    expect(state.toString('utf8', 1, 65).replace(/\0+$/, '')).toBe('oda');
    expect([state.readUInt16BE(66), state.readUInt16BE(68)]).toEqual([1, 4]);
    const [room] = (await (await api('GET', 'rooms')).json()).data;
    expect(room.users).toEqual([expect.objectContaining({ userId: '1', displayName: 'ayse', badge: 'none' })]);
    expect((await control.voice()).received.filter((entry) => entry.type === 'JOIN')).toEqual([
      { type: 'JOIN', roomId: 'oda', maxUsers: 4, password: 'yanlış' },
      { type: 'JOIN', roomId: 'oda', maxUsers: 4, password: 'gizli' },
    ]);

    await udp.send(Buffer.from([LEAVE]));
    await udp.send(PING_BYTES);
    await udp.next(PONG);
    expect((await (await api('GET', 'rooms')).json()).data[0].users).toEqual([]);
    udp.close();
  });

  it('sends AUDIO as another user and SERVER_ERROR on request', async () => {
    const { udp } = await signedInClient();
    await udp.send(join('lobby', 8));
    await udp.next(ROOM_STATE);
    await control.voiceAudio({ userId: '2', frames: 2, intervalMs: 1 });
    for (let frame = 0; frame < 2; frame += 1) {
      const audio = await udp.next(AUDIO);
      expect([audio[3], audio.toString('utf8', 4, 5), audio.length]).toEqual([1, '2', 5 + 960]);
    }
    await control.voiceError('Sunucu bakımda');
    expect((await udp.next(SERVER_ERROR)).toString('utf8', 1)).toBe('Sunucu bakımda');
    udp.close();
  });
});
