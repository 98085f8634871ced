// @vitest-environment node
// The fake sync service's own rules, which the engine tests rely on.
import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService();
const call = fake.syncCall;
const sha = (data) => createHash('sha256').update(data).digest('hex');

let token;
let device;
beforeEach(async () => {
  token = (await call('POST', '/__control/sync/users', { body: { username: 'u1' } })).json.token;
  const reg = await call('POST', '/api/sync/devices', { token, body: { name: 'PC', platform: 'linux', replaceDeviceId: null, fingerprint: 'f' } });
  device = { id: reg.json.device.id, key: reg.json.deviceKey };
});

async function upload(content) {
  const hash = sha(content);
  expect((await call('PUT', `/api/sync/blocks/${hash}`, { token, device, raw: content })).status).toBe(200);
  return hash;
}

const commit = (changes, targetDeviceId = null) =>
  call('POST', '/api/sync/commit', { token, device, body: { targetDeviceId, changes } });

describe('fake sync service', () => {
  it('wants a bearer token, and device credentials on device routes', async () => {
    expect((await call('GET', '/api/sync/devices')).status).toBe(401);
    expect((await call('GET', '/api/sync/devices', { token: 'wrong' })).status).toBe(401);
    expect((await call('POST', '/api/sync/heartbeat', { token })).status).toBe(401);
    expect((await call('POST', '/api/sync/heartbeat', { token, device: { ...device, key: 'x' } })).status).toBe(401);
    expect((await call('POST', '/api/sync/heartbeat', { token, device })).status).toBe(200);
  });

  it('stores a block only under its own hash', async () => {
    const bad = await call('PUT', `/api/sync/blocks/${sha('other')}`, { token, device, raw: 'content' });
    expect(bad.status).toBe(400);
    const hash = await upload('content');
    expect((await call('POST', '/api/sync/blocks/check', { token, device, body: { hashes: [hash, sha('x')] } })).json).toEqual({ missing: [sha('x')] });
  });

  it('applies the commit rules', async () => {
    const v1 = 'version one';
    const change = (content, extra = {}) => ({ path: 'Docs/a.txt', kind: 'file', hash: sha(content), size: content.length, blocks: [sha(content)], ...extra });
    expect((await commit([change(v1)])).json.results[0]).toMatchObject({ status: 'missing_blocks', missingBlocks: [sha(v1)] });
    await upload(v1);
    const first = (await commit([change(v1)])).json.results[0];
    expect(first.status).toBe('ok');
    // The same content again: ok, no new version.
    expect((await commit([change(v1)])).json.results[0]).toMatchObject({ status: 'ok', versionId: first.versionId });
    await upload('v2');
    const second = (await commit([change('v2', { baseVersionId: first.versionId })])).json.results[0];
    expect(second).toMatchObject({ status: 'ok', nodeId: first.nodeId });
    expect(second.versionId).not.toBe(first.versionId);
    // Written from an old base: a conflict, the content kept as its own version.
    await upload('v3');
    const third = (await commit([change('v3', { baseVersionId: first.versionId })])).json.results[0];
    expect(third).toMatchObject({ status: 'conflict', headVersionId: second.versionId });
    expect((await call('GET', `/api/sync/versions/${third.versionId}/download`, { token, device })).text).toBe('v3');
    expect((await call('GET', `/api/sync/versions/${second.versionId}/download`, { token, device })).text).toBe('v2');
  });

  it('moves a file only from the version it was based on', async () => {
    const change = (path, content, extra = {}) => ({ path, kind: 'file', hash: sha(content), size: content.length, blocks: [sha(content)], ...extra });
    await upload('v1');
    const first = (await commit([change('Docs/sub/a.txt', 'v1')])).json.results[0];
    // Moved from its head: the source goes, the target holds the content.
    const moved = (await commit([change('Docs/new/a.txt', 'v1', { movedFrom: 'Docs/sub/a.txt', baseVersionId: first.versionId })])).json.results[0];
    expect(moved.status).toBe('ok');
    // Moved from a version that is no longer the head: nothing changes, the head is named.
    await upload('v2');
    const edit = (await commit([change('Docs/new/a.txt', 'v2', { baseVersionId: moved.versionId })])).json.results[0];
    const seq = (await call('GET', '/__control/sync/state')).json.seq;
    for (const base of [moved.versionId, undefined]) {
      const stale = (await commit([change('Docs/other/a.txt', 'v1', { movedFrom: 'Docs/new/a.txt', baseVersionId: base })])).json.results[0];
      expect(stale).toMatchObject({ status: 'conflict', nodeId: edit.nodeId, headVersionId: edit.versionId });
    }
    const state = (await call('GET', '/__control/sync/state')).json;
    expect(state.seq).toBe(seq);
    expect(state.nodes.filter((n) => !n.isDeleted).map((n) => [n.path, n.headVersionId])).toEqual([['Docs/new/a.txt', edit.versionId]]);
  });

  it('pages the change feed by seq', async () => {
    for (const name of ['a', 'b', 'c']) {
      await upload(name);
      await commit([{ path: name, kind: 'file', hash: sha(name), size: 1, blocks: [sha(name)] }]);
    }
    const page1 = (await call('GET', '/api/sync/changes?since=0&limit=2', { token, device })).json;
    expect(page1.changes.map((c) => c.path)).toEqual(['a', 'b']);
    expect(page1.more).toBe(true);
    const page2 = (await call('GET', `/api/sync/changes?since=${page1.seq}&limit=2`, { token, device })).json;
    expect(page2).toMatchObject({ more: false, seq: 3 });
    expect(page2.changes.map((c) => c.path)).toEqual(['c']);
  });

  it('lets a share target commit only into what is shared read-write with it', async () => {
    const token2 = (await call('POST', '/__control/sync/users', { body: { username: 'u2' } })).json.token;
    const reg = await call('POST', '/api/sync/devices', { token: token2, body: { name: 'Friend', platform: 'linux', replaceDeviceId: null, fingerprint: 'g' } });
    const friend = { id: reg.json.device.id, key: reg.json.deviceKey };
    const content = 'shared';
    await call('PUT', `/api/sync/blocks/${sha(content)}`, { token: token2, device: friend, raw: content });
    const body = { targetDeviceId: device.id, changes: [{ path: 'Docs/x', kind: 'file', hash: sha(content), size: 6, blocks: [sha(content)] }] };
    expect((await call('POST', '/api/sync/commit', { token: token2, device: friend, body })).status).toBe(403);
    await call('POST', '/api/sync/shares', { token, body: { deviceId: device.id, path: 'Docs', kind: 'dir', mode: 'rw', targetUsername: 'u2' } });
    const result = await call('POST', '/api/sync/commit', { token: token2, device: friend, body });
    expect(result.json.results[0].status).toBe('ok');
    const feed = (await call('GET', '/api/sync/changes?since=0&limit=500', { token, device })).json.changes;
    expect(feed.at(-1)).toMatchObject({ deviceId: device.id, path: 'Docs/x', authorDeviceId: friend.id });
  });
});

describe('the sync page endpoints of the fake', () => {
  const put = async (path, content, extra = {}) => {
    await upload(content);
    return (await commit([{ path, kind: 'file', hash: sha(content), size: content.length, blocks: [sha(content)], ...extra }])).json.results[0];
  };

  it('lists a folder level, the history newest first, and reverts to an older version', async () => {
    const first = await put('Docs/a.txt', 'bir');
    await put('Docs/a.txt', 'iki', { baseVersionId: first.versionId });
    await put('Docs/sub/b.txt', 'b');
    const level = (await call('GET', `/api/sync/nodes?deviceId=${device.id}&path=Docs`, { token })).json;
    expect(level.map((n) => [n.name, n.kind, n.versionNo ?? null])).toEqual([
      ['sub', 'dir', null],
      ['a.txt', 'file', 2],
    ]);
    const history = (await call('GET', `/api/sync/nodes/${first.nodeId}/versions`, { token })).json;
    expect(history.map((v) => [v.versionNo, v.isCurrent, v.authorDeviceName])).toEqual([
      [2, true, 'PC'],
      [1, false, 'PC'],
    ]);
    await call('POST', `/api/sync/nodes/${first.nodeId}/revert`, { token, body: { versionId: first.versionId } });
    const head = (await call('GET', `/api/sync/nodes/${first.nodeId}/versions`, { token })).json[0];
    expect((await call('GET', `/api/sync/versions/${head.id}/download`, { token })).text).toBe('bir');
  });

  it('lists a deleted file in the trash and restores it in a chosen version', async () => {
    const first = await put('Docs/a.txt', 'bir');
    await put('Docs/a.txt', 'iki', { baseVersionId: first.versionId });
    await commit([{ path: 'Docs/a.txt', delete: true }]);
    const trash = (await call('GET', '/api/sync/trash', { token })).json;
    expect(trash.map((n) => [n.name, n.path, n.versionNo, n.authorDeviceId])).toEqual([['a.txt', 'Docs/a.txt', 2, device.id]]);
    await call('POST', `/api/sync/nodes/${first.nodeId}/restore`, { token, body: { versionId: first.versionId } });
    expect((await call('GET', '/api/sync/trash', { token })).json).toEqual([]);
    const head = (await call('GET', `/api/sync/nodes/${first.nodeId}/versions`, { token })).json[0];
    expect((await call('GET', `/api/sync/versions/${head.id}/download`, { token })).text).toBe('bir');
  });

  it('resolves a conflict by keeping a copy named after its device', async () => {
    const first = await put('Docs/a.txt', 'bir');
    await put('Docs/a.txt', 'iki', { baseVersionId: first.versionId });
    const conflict = await put('Docs/a.txt', 'üç', { baseVersionId: first.versionId });
    expect(conflict.status).toBe('conflict');
    expect((await call('POST', `/api/sync/versions/${conflict.versionId}/resolve`, { token, body: { action: 'keep_both' } })).status).toBe(200);
    const level = (await call('GET', `/api/sync/nodes?deviceId=${device.id}&path=Docs`, { token })).json;
    expect(level.map((n) => [n.name, n.hasConflict])).toEqual([
      ['a.txt', false],
      ['a (PC).txt', false],
    ]);
    expect((await call('POST', `/api/sync/versions/${conflict.versionId}/resolve`, { token, body: { action: 'keep_both' } })).status).toBe(404);
    // A second copy takes the next free name; the first keeps its content.
    const head = (await call('GET', `/api/sync/nodes/${first.nodeId}/versions`, { token })).json.find((v) => v.isCurrent);
    const again = await put('Docs/a.txt', 'dört', { baseVersionId: first.versionId });
    expect(again).toMatchObject({ status: 'conflict', headVersionId: head.id });
    await call('POST', `/api/sync/versions/${again.versionId}/resolve`, { token, body: { action: 'keep_both' } });
    const files = (await call('GET', `/api/sync/nodes?deviceId=${device.id}&path=Docs`, { token })).json;
    const text = async (n) => (await call('GET', `/api/sync/versions/${n.versionId}/download`, { token })).text;
    expect(await Promise.all(files.map(async (n) => [n.name, await text(n)]))).toEqual([
      ['a.txt', 'iki'],
      ['a (PC).txt', 'üç'],
      ['a (PC) (1).txt', 'dört'],
    ]);
  });

  it('demotes a device with the code when one is required, and answers activity in both shapes', async () => {
    const other = (await call('POST', '/api/sync/devices', { token, body: { name: 'Tel', platform: 'android', replaceDeviceId: null, fingerprint: 't' } })).json.device;
    await call('PUT', '/__control/sync/revoke-policy', { body: { required: true, method: 'totp', code: '654321' } });
    expect((await call('POST', `/api/sync/devices/${other.id}/revoke/request`, { token })).json).toMatchObject({ required: true, method: 'totp' });
    expect((await call('POST', `/api/sync/devices/${other.id}/revoke`, { token, body: { code: '000000' } })).status).toBe(400);
    expect((await call('POST', `/api/sync/devices/${other.id}/revoke`, { token, body: { code: '654321' } })).status).toBe(200);
    const devices = (await call('GET', '/api/sync/devices', { token })).json;
    expect(devices.find((d) => d.id === other.id).status).toBe('revoked');

    await put('a', 'a');
    expect(Array.isArray((await call('GET', '/api/sync/activity?limit=5', { token })).json)).toBe(true);
    await call('PUT', '/__control/sync/activity-shape', { body: { wrapped: true } });
    expect((await call('GET', '/api/sync/activity?limit=5', { token })).json.changes[0]).toMatchObject({ path: 'a', versionNo: 1 });
  });

  it('keeps ignore rules per device and settings with null for unlimited', async () => {
    expect((await call('PUT', `/api/sync/ignore?deviceId=${device.id}`, { token, body: ['dist/'] })).status).toBe(200);
    expect((await call('GET', `/api/sync/ignore?deviceId=${device.id}`, { token })).json.device).toEqual(['dist/']);
    expect((await call('GET', '/api/sync/ignore', { token })).json.device).toEqual([]);
    const settings = { keepVersions: null, keepDays: 3, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 };
    expect((await call('PUT', '/api/sync/settings', { token, body: { ...settings, keepDays: '' } })).status).toBe(400);
    await call('PUT', '/api/sync/settings', { token, body: settings });
    expect((await call('GET', '/api/sync/settings', { token })).json).toEqual(settings);
  });
});
