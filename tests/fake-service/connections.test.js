// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({ sessions: [['tok-a', { id: 1, username: 'ayse' }], ['tok-b', { id: 2, username: 'bora' }]] });

const call = (token, method, path, body) =>
  fetch(fake.service.url + '/api' + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

describe('saved connections', () => {
  it('keeps each user to their own profiles, by type', async () => {
    const saved = await call('tok-a', 'POST', '/connections', { type: 'redis', name: 'r', connectionData: { host: 'h' } });
    expect(saved.status).toBe(201);
    const { id } = await saved.json();
    await call('tok-a', 'POST', '/connections', { type: 'ssh', name: 's', connectionData: { host: 'h' } });
    expect(await (await call('tok-a', 'GET', '/connections/type/redis')).json()).toEqual([
      { id, type: 'redis', name: 'r', connectionData: { host: 'h' } },
    ]);
    expect(await (await call('tok-b', 'GET', '/connections/type/redis')).json()).toEqual([]);
    expect((await call('tok-b', 'DELETE', `/connections/${id}`)).status).toBe(404);
    expect((await call('tok-a', 'DELETE', `/connections/${id}`)).status).toBe(200);
    expect(await (await call('tok-a', 'GET', '/connections/type/redis')).json()).toEqual([]);
  });

  it('refuses bad saves and callers without a session', async () => {
    expect((await call('tok-a', 'POST', '/connections', { type: 'ftp', name: 'x', connectionData: {} })).status).toBe(400);
    expect((await call('tok-a', 'POST', '/connections', { type: 'ssh', name: 'x', connectionData: [] })).status).toBe(400);
    expect((await call('nobody', 'GET', '/connections/type/ssh')).status).toBe(401);
  });
});
