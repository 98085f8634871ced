// @vitest-environment node
// The fake's clipboard pool, which the clipboard tests of the back end and the window rely on.
import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PREVIEW_CHARS } from './routes/clipboard.js';
import { useFakeService } from './test-support.js';

// A signed-in account of the service uses sync without a user of the control route.
const token = 'session-token';
const fake = useFakeService({ sessions: [[token, { id: 1, username: 'ayse' }]] });
const call = fake.syncCall;
let announced;

const sha = (data) => createHash('sha256').update(data).digest('hex');

async function register(name) {
  const reg = await call('POST', '/api/sync/devices', { token, body: { name, platform: 'linux', replaceDeviceId: null, fingerprint: name } });
  return { id: reg.json.device.id, key: reg.json.deviceKey };
}

beforeEach(() => {
  announced = [];
  fake.service.hubs.get('/hubs/notifications').send = vi.fn((target, args) => announced.push([target, ...args]));
});

describe('fake clipboard pool', () => {
  it('keeps texts whole but lists and announces the beginning of long ones', async () => {
    const laptop = await register('laptop');
    const long = 'ğ'.repeat(PREVIEW_CHARS + 5);
    const made = await call('POST', '/api/sync/clipboard', { token, device: laptop, body: { kind: 'text', text: long } });
    expect(made.status).toBe(200);
    expect(made.json).toMatchObject({ deviceId: laptop.id, deviceName: 'laptop', textTruncated: true, size: Buffer.byteLength(long), hash: sha(long) });
    expect([...made.json.text]).toHaveLength(PREVIEW_CHARS);
    expect(announced.filter(([target]) => target === 'ClipboardAdded')).toEqual([['ClipboardAdded', made.json]]);
    expect((await call('GET', `/api/sync/clipboard/${made.json.id}`, { token })).json).toMatchObject({ text: long, textTruncated: false });
    // Creating needs the device; a bad item is refused.
    expect((await call('POST', '/api/sync/clipboard', { token, body: { kind: 'text', text: 'x' } })).status).toBe(401);
    expect((await call('POST', '/api/sync/clipboard', { token, device: laptop, body: { kind: 'image', blocks: [sha('none')], hash: sha('none') } })).status).toBe(400);
  });

  it('serves images from blocks and removes one item, a device or everything, announcing each', async () => {
    const laptop = await register('laptop');
    const phone = await register('phone');
    const png = Buffer.from('not really a png');
    await call('PUT', `/api/sync/blocks/${sha(png)}`, { token, device: phone, raw: png });
    const image = (
      await call('POST', '/api/sync/clipboard', {
        token,
        device: phone,
        body: { kind: 'image', mime: 'image/png', fileName: 'pano.png', size: png.length, hash: sha(png), blocks: [sha(png)] },
      })
    ).json;
    const download = await fetch(`${fake.service.url}/api/sync/clipboard/${image.id}/download?inline=true`, { headers: { authorization: `Bearer ${token}` } });
    expect(download.headers.get('content-type')).toBe('image/png');
    expect(download.headers.get('content-disposition')).toMatch(/^inline/);
    expect(Buffer.from(await download.arrayBuffer())).toEqual(png);
    for (const text of ['a', 'b']) await call('POST', '/api/sync/clipboard', { token, device: laptop, body: { kind: 'text', text } });

    const listed = (await call('GET', `/api/sync/clipboard?deviceId=${laptop.id}&limit=1`, { token })).json;
    expect(listed.map((item) => item.text)).toEqual(['b']);
    announced = [];
    await call('DELETE', `/api/sync/clipboard/${listed[0].id}`, { token });
    await call('DELETE', `/api/sync/clipboard?deviceId=${laptop.id}`, { token });
    expect((await call('DELETE', '/api/sync/clipboard', { token })).json).toEqual({ count: 1 });
    expect(announced).toEqual([
      ['ClipboardRemoved', { id: listed[0].id }],
      ['ClipboardRemoved', { deviceId: laptop.id, count: 1 }],
      ['ClipboardRemoved', { deviceId: phone.id, count: 1 }],
    ]);
    expect((await call('GET', '/api/sync/clipboard', { token })).json).toEqual([]);
  });
});
