// Folder sync driven from the real window through its commands (the sync views come later, so
// the page calls them directly): this computer registers as a device of a user of the fake
// service, synchronises a folder, mirrors another device's tree and downloads a file that was
// only in the cloud.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { serviceCall } from './lib/ui.js';
import { otherSyncDevice } from './lib/sync-device.js';

const WAIT_MS = 30_000;

let session;
let driver;
let service;
let home;

async function invoke(cmd, args = {}) {
  const answer = await invokeInPage(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

async function until(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

const exists = (path) =>
  readFile(path).then(
    (bytes) => bytes.toString(),
    () => null,
  );

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service } = session);
  home = session.desktop.dirs.HOME;
});

after(async () => {
  if (driver) await invokeInPage(driver, 'sync_stop').catch(() => {});
  await session?.close();
});

test('a registered folder reaches the service, another device is mirrored, a cloud file is downloaded', async () => {
  const { token } = await serviceCall(service, 'POST', '/__control/sync/users', { body: { username: 'e2e-sync' } });
  const api = `${service.url}/`;
  const docs = join(home, 'Docs');
  const mirror = join(home, 'Mirror');
  await mkdir(join(docs, 'sub'), { recursive: true });
  await writeFile(join(docs, 'a.txt'), 'alpha');
  await writeFile(join(docs, 'sub', 'b.txt'), 'beta');

  // Register, set a root over the folder, start: its files arrive in the service.
  const account = 'e2e-sync';
  const registered = await invoke('sync_register', {
    token,
    api,
    account,
    name: 'e2e laptop',
    platform: 'linux',
    replaceDeviceId: null,
    roots: [],
    mirrorRoot: mirror,
  });
  assert.equal(registered.deviceKey, '***');
  const own = registered.deviceId;
  await invoke('sync_set_roots', {
    roots: [{ localPath: docs, relPath: 'Docs', kind: 'dir', mode: 'rw', enabled: true }],
  });
  await invoke('sync_start', { token, api, account });
  await until('the folder at the service', async () => {
    const state = await serviceCall(service, 'GET', '/__control/sync/state');
    const paths = state.nodes.filter((n) => n.deviceId === own && !n.isDeleted).map((n) => n.path);
    return paths.includes('Docs/a.txt') && paths.includes('Docs/sub/b.txt');
  });
  assert.equal(await invoke('sync_local_path', { deviceId: own, path: 'Docs/a.txt' }), join(docs, 'a.txt'));

  // A second device commits a file; mirroring its tree brings the file here.
  const phone = await otherSyncDevice(service.url, token, 'phone');
  await phone.commit('Notes/todo.txt', 'from the phone');
  await invoke('sync_set_mirrors', {
    mirrors: [{ sourceDeviceId: phone.id, sourcePath: '', enabled: true }],
    mirrorRoot: mirror,
  });
  const mirrored = join(mirror, phone.slug, 'Notes', 'todo.txt');
  await until('the mirrored file', () => exists(mirrored));
  assert.equal(await exists(mirrored), 'from the phone');

  // With sync paused, a file committed later stays in the cloud until it is downloaded.
  await invoke('sync_pause', { paused: true });
  const later = await phone.commit('Notes/later.txt', 'cloud only');
  const target = await invoke('sync_download', {
    deviceId: phone.id,
    path: 'Notes/later.txt',
    versionId: later.versionId,
    hash: later.hash,
  });
  assert.equal(target, join(mirror, phone.slug, 'Notes', 'later.txt'));
  assert.equal(await exists(target), 'cloud only');
  assert.equal(await invoke('sync_local_path', { deviceId: phone.id, path: 'Notes/later.txt' }), target);
  await invoke('sync_pause', { paused: false });
});
