// @vitest-environment node
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { useFakeService } from './test-support.js';

const fake = useFakeService();

const get = (path, headers) => fetch(fake.service.url + path, { headers });

describe('fake service', () => {
  it('listens on loopback at the port it chose', () => {
    expect(fake.service.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  });

  it('answers from the state a test sets, until a reset', async () => {
    await fake.control.set('modules', { disabled: ['server'], message: 'Bakım' });
    expect(await (await get('/api/app-modules')).json()).toEqual({ disabled: ['server'], message: 'Bakım' });
    await fake.control.reset();
    expect((await (await get('/api/app-modules')).json()).disabled).toEqual([]);
  });

  it('holds the requests a rule names until they are released, then serves them', async () => {
    await fake.control.fail({ path: '/api/app-modules', hold: true });
    const answers = [get('/api/app-modules'), get('/api/app-modules')];
    await expect.poll(() => fake.control.heldCount()).toBe(2);
    expect(await fake.control.releaseHeld()).toBe(2);
    expect((await Promise.all(answers)).map((answer) => answer.status)).toEqual([200, 200]);
    expect(await fake.control.heldCount()).toBe(0);
  });

  it('refuses unknown state keys', async () => {
    await expect(fake.control.set('nothing', {})).rejects.toThrow(/HTTP 404/);
  });

  it('announces an update only for an older current version', async () => {
    await fake.control.set('release', { ...(await fake.control.state()).release, version: '0.2.0', notes: '* yeni' });
    const check = async (current) => (await (await get(`/api/app/updates/check?current=${current}&platform=linux-x86_64`)).json()).updateAvailable;
    expect(await check('0.1.0')).toBe(true);
    expect(await check('0.2.0')).toBe(false);
    expect(await check('0.10.0')).toBe(false);
  });

  it('injects a failure for a number of requests, then answers normally again', async () => {
    await fake.control.fail({ path: '/api/app-modules', status: 502, body: '<html>Bad gateway</html>', times: 1 });
    const failed = await get('/api/app-modules');
    expect(failed.status).toBe(502);
    expect(await failed.text()).toBe('<html>Bad gateway</html>');
    expect((await get('/api/app-modules')).status).toBe(200);
  });

  it('can drop the connection, matching paths by prefix', async () => {
    await fake.control.signIn('t');
    await fake.control.fail({ path: '/api/storage/*', drop: true });
    await expect(get('/api/storage/search?q=a', { authorization: 'Bearer t' })).rejects.toThrow();
    await fake.control.clearFailures();
    expect((await get('/api/storage/search?q=a', { authorization: 'Bearer t' })).status).toBe(200);
  });

  it('logs the requests it served', async () => {
    await get('/api/storage/search?q=ab&limit=8', { authorization: 'Bearer t' });
    expect(await fake.control.requests()).toEqual([
      expect.objectContaining({ method: 'GET', path: '/api/storage/search', query: { q: 'ab', limit: '8' }, authorization: 'Bearer t' }),
    ]);
  });

  it("allows the app's origin by CORS and no other", async () => {
    const app = await get('/api/app-modules', { origin: 'orvane://localhost' });
    expect(app.headers.get('access-control-allow-origin')).toBe('orvane://localhost');
    expect(app.headers.get('access-control-expose-headers')).toContain('x-auth-reason');
    const other = await get('/api/app-modules', { origin: 'https://evil.example' });
    expect(other.headers.get('access-control-allow-origin')).toBeNull();
  });

  it('pushes a hub message to a connected client over the SignalR JSON protocol', async () => {
    await fake.control.signIn('t');
    const negotiated = await (
      await fetch(`${fake.service.url}/hubs/notifications/negotiate?negotiateVersion=1`, { method: 'POST', headers: { authorization: 'Bearer t' } })
    ).json();
    const socket = new WebSocket(`${fake.service.url.replace('http', 'ws')}/hubs/notifications?id=${negotiated.connectionToken}&access_token=t`);
    const records = [];
    const received = new Promise((resolve) => {
      socket.on('message', (data) => {
        records.push(...data.toString().split('\u001e').filter(Boolean).map((record) => JSON.parse(record)));
        if (records.length === 2) resolve();
      });
    });
    await new Promise((resolve) => socket.on('open', resolve));
    socket.send('{"protocol":"json","version":1}\u001e');
    await expect.poll(() => fake.control.hubClients()).toBe(1);

    expect(await fake.control.push('ModulesChanged', [{ disabled: [] }])).toBe(1);
    await received;
    expect(records).toEqual([{}, { type: 1, target: 'ModulesChanged', arguments: [{ disabled: [] }] }]);
    socket.close();
  });
});
