// What the fake's own tests share: one fake service per test file, and a hub client.
import { afterAll, beforeAll, beforeEach, expect } from 'vitest';
import WebSocket from 'ws';
import { FakeServiceClient } from './client.js';
import { startFakeService } from './server.js';

const RS = '\u001e';

// Starts the fake before the file's tests and closes it after them; before each test it is reset
// and the given sessions ([token, user] pairs) are signed in. `service` and `control` (its
// control client) are set once it has started.
export function useFakeService({ sessions = [] } = {}) {
  const fake = { service: undefined, control: undefined };
  const sockets = [];
  beforeAll(async () => {
    fake.service = await startFakeService();
    fake.control = new FakeServiceClient(fake.service.url);
  });
  afterAll(async () => {
    for (const socket of sockets) socket.terminate();
    await fake.service?.close();
  });
  beforeEach(async () => {
    await fake.control.reset();
    for (const [token, user] of sessions) await fake.control.signIn(token, user);
  });

  // A client of the notifications hub signed in with `token`; answers the invocations it
  // receives, as they come.
  fake.listen = async (token) => {
    const { url } = fake.service;
    const query = new URLSearchParams({ negotiateVersion: '1', access_token: token });
    const negotiated = await (await fetch(`${url}/hubs/notifications/negotiate?${query}`, { method: 'POST' })).json();
    const socket = new WebSocket(`${url.replace('http', 'ws')}/hubs/notifications?${new URLSearchParams({ id: negotiated.connectionToken, access_token: token })}`);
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
    await expect.poll(() => fake.control.hubClients('notifications')).toBeGreaterThan(0);
    return invocations;
  };

  // An API call as the user of `token` (none: without a session) with a JSON or FormData body;
  // answers the status and the body, parsed when it is JSON.
  fake.call = async (token, method, path, body) => {
    const form = body instanceof FormData;
    const response = await fetch(`${fake.service.url}/api${path}`, {
      method,
      headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body && !form ? { 'content-type': 'application/json' } : {}) },
      body: form ? body : body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    return { status: response.status, body: text.startsWith('{') || text.startsWith('[') ? JSON.parse(text) : text };
  };

  // A call of the sync family (full path, control routes too): `device` adds the device's
  // credentials, `raw` sends bytes. Answers the status, the body parsed when it is JSON (else
  // null) and its text.
  fake.syncCall = async (method, path, { token, device, body, raw } = {}) => {
    const headers = {};
    if (token !== undefined) headers.authorization = `Bearer ${token}`;
    if (device) Object.assign(headers, { 'x-sync-device': String(device.id), 'x-sync-key': device.key });
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (raw !== undefined) headers['content-type'] = 'application/octet-stream';
    const response = await fetch(fake.service.url + path, { method, headers, body: raw ?? (body === undefined ? undefined : JSON.stringify(body)) });
    const text = await response.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {}
    return { status: response.status, json, text };
  };

  return fake;
}
