// The sync page in the real window against the fake service: Ayşe registers this computer in the
// setup dialog, adds a folder picked in the GTK folder chooser (keyed in with xdotool), restores
// an older version of an edited file from its history, resolves a conflict that appears when
// another device's version lands while the file is being edited, opens a folder of 5,000 files,
// downloads its last one and shows that one's history, renames the computer, then edits a
// copy in the mirror of another device, reloads the page, and puts the copy back; last, the folder
// becomes a git repository whose commits, checkouts and stashes git never refuses.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT) and
// xdotool (scripts/setup).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { otherSyncDevice } from './lib/sync-device.js';
import { pageHelpers } from './lib/ui.js';

const run = promisify(execFile);

let session;
let driver;
let folder;
let ownDeviceId;
let relPath;

const { waitFor, text, texts, click, fill, goTo, reloadAt, serviceCall, signedInAs, submitSignIn } = pageHelpers(() => session, { waitMs: 30_000 });

// Clicks the element `name` inside the tree row of the file `file`.
async function clickInRow(file, name) {
  await waitFor(`${name} of ${file}`, () =>
    driver.executeScript(
      `const row = [...document.querySelectorAll('[data-test="tree-row"]')].find((r) => r.dataset.name === arguments[0]);
      const button = row && row.querySelector('[data-test="' + arguments[1] + '"]');
      if (button) button.click();
      return Boolean(button);`,
      file,
      name,
    ),
  );
}

const rowState = (file) =>
  driver.executeScript(
    `const row = [...document.querySelectorAll('[data-test="tree-row"]')].find((r) => r.dataset.name === arguments[0]);
    return row ? row.querySelector('[data-test="tree-state"]').textContent.trim() : null;`,
    file,
  );

const syncState = () => serviceCall('GET', '/__control/sync/state');

async function fileNode(path) {
  const state = await syncState();
  const node = state.nodes.find((n) => n.deviceId === ownDeviceId && n.path === path && !n.isDeleted);
  return node ? { node, versions: state.versions.filter((v) => v.nodeId === node.id) } : null;
}

const xdotool = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: session.desktop.display } });

// Keys a path into the GTK folder chooser titled `title` and accepts it.
async function chooseInGtk(title, path) {
  const id = await waitFor('the folder chooser', async () => {
    try {
      const { stdout } = await xdotool('search', '--onlyvisible', '--name', title);
      return stdout.trim().split('\n')[0];
    } catch {
      return null;
    }
  });
  // Give the chooser time to take keys, then type: a "/" opens its location field, the rest of
  // the path follows once the field is there.
  await sleep(1000);
  await xdotool('windowfocus', '--sync', id);
  await xdotool('type', '/');
  await sleep(1000);
  await xdotool('type', '--delay', '40', `${path.replace(/^\/+/, '')}/`);
  await sleep(1000);
  await xdotool('key', 'Return');
  for (let i = 0; i < 40; i++) {
    await sleep(250);
    try {
      await xdotool('search', '--onlyvisible', '--name', title);
    } catch {
      return;
    }
  }
  throw new Error('the folder chooser stayed open');
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver } = session);
  folder = join(session.desktop.dirs.HOME, 'Proje');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'a.txt'), 'ilk');
  relPath = `${folder.replace(/^\/+/, '')}`.replace(/^(home|Users)\/[^/]+\//, '');
});

after(async () => {
  await session?.close();
});

test('this computer registers through the setup dialog and is tagged "bu"', async () => {
  await waitFor('the sign-in form', async () => {
    if ((await text('username')) !== null) return true;
    await goTo('/login');
    await sleep(500);
    return false;
  });
  await submitSignIn('ayse', 'parola123');
  await signedInAs('ayse');

  // The clipboard page asks first; the registration made on the sync page answers it too.
  await goTo('/storage/clipboard');
  await waitFor('the setup form on the clipboard page', async () => (await text('setup-name')) !== null);
  await goTo('/storage/sync');
  await waitFor('the setup form', async () => (await text('setup-name')) !== null);
  await fill('setup-name', 'E2E Masaüstü');
  await click('setup-save');
  await waitFor('the flash', async () => (await text('sync-flash')) === 'Cihaz kaydedildi');
  await goTo('/storage/clipboard');
  await waitFor('the clipboard page without the setup dialog', async () =>
    driver.executeScript(`return !!document.querySelector('[data-test="clipboard-tab"]') && !document.querySelector('[data-test="setup-dialog"]');`),
  );
  await goTo('/storage/sync');
  const names = await waitFor('this device in the list', async () => {
    const rows = await texts('sync-device');
    return rows.find((r) => r.includes('E2E Masaüstü'));
  });
  assert.match(names, /E2E Masaüstü\s*bu/);
  const state = await syncState();
  const device = state.devices.find((d) => d.name === 'E2E Masaüstü');
  assert.ok(device, 'the device is registered at the service');
  ownDeviceId = device.id;
});

test('a folder picked in the GTK folder chooser synchronises its file, shown as "Eşit"', async () => {
  await click('sync-add-root');
  await click('add-root-choose');
  await chooseInGtk('Senkronlanacak klasörü seç', folder);
  const chosen = await waitFor('the chosen path', async () => (await text('add-root-path')) !== 'Klasör seçilmedi' && text('add-root-path'));
  assert.equal(chosen, folder);
  assert.equal(await driver.executeScript(`return document.querySelector('[data-test="add-root-name"]').value;`), 'Proje');
  await click('add-root-ok');
  await waitFor('the flash', async () => (await text('sync-flash')) === 'Klasör senkrona eklendi');
  await waitFor('the root', async () => (await texts('sync-root-name')).includes('Proje'));
  await waitFor('the file at the service', () => fileNode(`${relPath}/a.txt`));

  await click('sync-root-fold');
  await waitFor('the file as "Eşit"', async () => (await rowState('a.txt')) === 'Eşit');
});

test('a hub notice of changed ignore rules starts sync again for this account: a new file is still sent', async () => {
  const ignoreRequests = async () =>
    (await serviceCall('GET', '/__control/requests')).filter((r) => r.method === 'GET' && r.path === '/api/sync/ignore').length;
  await waitFor('the page on the notification hub', async () => (await serviceCall('GET', '/__control/hubs/notifications')).clients > 0);
  const before = await ignoreRequests();
  const { delivered } = await serviceCall('POST', '/__control/hubs/notifications/send', { body: { target: 'SyncIgnoreChanged', arguments: [] } });
  assert.ok(delivered > 0);
  // The start the notice made has read this device's rules again.
  await waitFor('the rules read again', async () => (await ignoreRequests()) > before);

  await writeFile(join(folder, 'b.txt'), 'sonra');
  await waitFor('the new file at the service', () => fileNode(`${relPath}/b.txt`));
});

test('an edited file has two versions in its history; the first is restored', async () => {
  await writeFile(join(folder, 'a.txt'), 'ikinci');
  await waitFor('the second version', async () => (await fileNode(`${relPath}/a.txt`))?.versions.length === 2);

  await clickInRow('a.txt', 'tree-history');
  await waitFor('two versions', async () => (await texts('history-version')).length === 2);
  const versions = await texts('history-version');
  assert.match(versions[0], /^v2\s*güncel/);
  assert.match(versions[1], /^v1/);
  await click('history-version', 1);
  await waitFor('the first version previewed', async () => (await text('history-text')) === 'ilk');
  await click('history-restore');
  await click('confirm');

  await waitFor('three versions in the list', async () => (await texts('history-version')).length === 3);
  const found = await fileNode(`${relPath}/a.txt`);
  const head = found.versions.find((v) => v.id === found.node.headVersionId);
  assert.equal(head.hash, found.versions[0].hash, 'the new head has the first content');
  await waitFor('the first content back on disk', async () => (await readFile(join(folder, 'a.txt'), 'utf8')) === 'ilk');
  await click('history-close');
});

test('a version that lands while the file is edited is a conflict, resolved by "Ayrı sürüm sakla"', async () => {
  const { token } = await serviceCall('POST', '/__control/accounts/sign-in/ayse');
  const tablet = await serviceCall('POST', '/api/sync/devices', {
    token,
    body: { name: 'Tablet', platform: 'android', replaceDeviceId: null, fingerprint: 'fp-tablet' },
  });
  const path = `${relPath}/a.txt`;
  await serviceCall('POST', '/__control/sync/interpose', {
    body: { deviceId: ownDeviceId, path, content: 'tabletten', authorDeviceId: tablet.device.id },
  });
  await writeFile(join(folder, 'a.txt'), 'benim');

  await click('sync-tab-conflicts');
  await waitFor('the conflict', async () => (await texts('sync-conflict')).length === 1, 45_000);
  assert.match((await texts('sync-conflict'))[0], /^a\.txt/);
  await click('sync-conflict-open');
  await waitFor('the dialog', async () => (await text('conflict-dialog')) !== null);
  assert.equal(await driver.executeScript(`return document.querySelector('[data-test="conflict-keep-both"]').checked;`), true);
  await click('conflict-apply');
  await waitFor('the flash', async () => (await text('sync-flash')) === 'Çakışma çözüldü');
  await waitFor('no conflict left', async () => (await texts('sync-conflict')).length === 0);

  const state = await syncState();
  const node = state.nodes.find((n) => n.deviceId === ownDeviceId && n.path === path);
  assert.equal(node.hasConflict, false);
  const copy = state.nodes.find((n) => n.deviceId === ownDeviceId && n.path === `${relPath}/a (E2E Masaüstü).txt`);
  assert.ok(copy, 'my version is kept beside the other as a copy');
  const copyHead = state.versions.find((v) => v.id === copy.headVersionId);
  const mine = state.versions.find((v) => v.nodeId === node.id && v.conflict);
  assert.equal(copyHead.hash, mine.hash);
});

const rowNames = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="tree-row"]')].map((r) => r.dataset.name);`);

test('a folder of 5,000 files opens drawing only the rows on screen; its last file shows where it is and its history', async (t) => {
  await serviceCall('POST', '/__control/sync/seed', { body: { deviceId: ownDeviceId, folder: `${relPath}/büyük`, count: 5000 } });
  await click('sync-tab-files');
  await waitFor('the big folder in the tree', async () => (await rowNames()).includes('büyük'));
  const start = Date.now();
  await clickInRow('büyük', 'tree-fold');
  await waitFor('the first file of the big folder', async () => (await rowNames()).includes('f00000.txt'));
  t.diagnostic(`5,000 files open in ${Date.now() - start} ms`);
  assert.ok((await rowNames()).length < 100, 'only the rows on screen are drawn');

  await driver.executeScript(`const tree = document.querySelector('[data-test="sync-tree"]'); tree.scrollTop = tree.scrollHeight;`);
  await waitFor('the last file', async () => (await rowNames()).includes('f04999.txt'));
  assert.ok((await rowNames()).length < 100, 'only the rows on screen are drawn');
  // Looked for on this computer once drawn: the seeded files are on the service only.
  await waitFor('the last file shown in the cloud', async () => (await rowState('f04999.txt')) === 'Bulutta');
  await clickInRow('f04999.txt', 'tree-download');
  await waitFor('the last file shown here after its download', async () => (await rowState('f04999.txt')) === 'Eşit');
  assert.equal(await readFile(join(folder, 'büyük', 'f04999.txt'), 'utf8'), 'dosya 4999');
  await clickInRow('f04999.txt', 'tree-history');
  await waitFor('its one version', async () => (await texts('history-version')).length === 1);
  assert.match(await text('history-panel'), /f04999\.txt/);
  await click('history-close');
});

test('the devices tab renames this computer', async () => {
  await click('sync-tab-devices');
  await waitFor('the device cards', async () => (await texts('device-card')).some((card) => card.includes('E2E Masaüstü')));
  const cards = await texts('device-card');
  await click('device-rename', cards.findIndex((card) => card.includes('bu cihaz')));
  await fill('rename-field', 'Çalışma Masası');
  await click('rename-save');
  await waitFor('the new name on its card', async () => (await texts('device-card')).some((card) => card.includes('Çalışma Masası')));
  const state = await syncState();
  assert.equal(state.devices.find((d) => d.id === ownDeviceId).name, 'Çalışma Masası');
});

test('a copy edited in a mirror of another device is told at once and again after a reload, and no longer once put back', async () => {
  const { token } = await serviceCall('POST', '/__control/accounts/sign-in/ayse');
  const phone = await otherSyncDevice(session.service.url, token, 'Telefon');
  await phone.commit('Notlar/liste.txt', 'süt, ekmek\n');
  const answer = await invokeInPage(driver, 'sync_set_mirrors', {
    mirrors: [{ sourceDeviceId: phone.id, sourcePath: '', enabled: true }],
    mirrorRoot: null,
  });
  assert.equal(answer.ok, true, answer.error);
  const copy = join(session.desktop.dirs.HOME, 'TrevixSync', phone.slug, 'Notlar', 'liste.txt');
  await waitFor('the mirrored copy', () => readFile(copy, 'utf8').catch(() => null), 45_000);
  await click('sync-tab-files');
  const head = async () => (await text('sync-status-line')).split(' · ')[0];
  const calm = await waitFor('a settled status', async () => !/sırada/.test(await head()) && head());
  const told = 'Yansıdaki kopya yerelde değiştirildiği için kaynağını izlemiyor: ' + copy;
  const notices = async () => (await texts('sync-notices'))[0] ?? '';

  // Nothing changes at the phone: the edit itself is seen.
  await run('sed', ['-i', 's/ekmek/peynir/', copy]);
  await waitFor('the notice of the edited copy', async () => (await notices()).includes(told));
  assert.notEqual(await head(), calm);
  assert.notEqual(await head(), 'Her şey güncel');
  const warned = await head();

  // A page loaded afterwards (reloaded, or restarted after a crash) shows it too.
  await reloadAt('/storage/sync');
  await click('sync-tab-files');
  await waitFor('the notice again after a reload', async () => (await notices()).includes(told));
  await waitFor('the status that warns of it again', async () => (await head()) === warned);

  await run('sed', ['-i', 's/peynir/ekmek/', copy]);
  await waitFor('the notice gone once the copy is put back', async () => !(await notices()).includes(told));
  await waitFor('the status as it was', async () => (await head()) === calm);
  const state = await syncState();
  assert.equal(state.nodes.filter((n) => n.deviceId === phone.id && !n.isDeleted).length, 1, 'nothing was sent from the mirror');
});

test('git in the synced folder: a commit from before the committed marker is checked out and left again, and a stash with untracked files is put back', async () => {
  const git = async (...args) =>
    (await run('git', ['-c', 'user.name=Ayşe', '-c', 'user.email=ayse@example.org', '-c', 'init.defaultBranch=main', ...args], { cwd: folder })).stdout;
  const marker = join(folder, '.trevix-root');
  const markerThere = () => readFile(marker).then(() => true, () => false);
  const sha256 = (text) => createHash('sha256').update(text).digest('hex');
  const atService = (name, content) => async () => {
    const found = await fileNode(`${relPath}/${name}`);
    return found?.versions.find((v) => v.id === found.node.headVersionId)?.hash === sha256(content);
  };
  const before = await readFile(join(folder, 'a.txt'), 'utf8');
  // The history an earlier version of the program left: a commit, then one that took the marker
  // with everything else, then one more.
  await git('init', '-q');
  await git('add', 'a.txt');
  await git('commit', '-qm', 'önce');
  await git('add', '-f', '-A');
  await git('commit', '-qm', 'hepsi');
  await writeFile(join(folder, 'a.txt'), 'git ile');
  await git('commit', '-qam', 'üç');
  await waitFor('the last commit at the service', atService('a.txt', 'git ile'));
  assert.equal(await git('status', '--porcelain'), '');

  await git('checkout', '-q', 'HEAD~2');
  await waitFor('the older a.txt at the service', atService('a.txt', before));
  await waitFor('the marker written again', markerThere);
  assert.equal(await git('status', '--porcelain'), '', 'git ignores the marker written again');
  await git('checkout', '-q', 'main');
  await waitFor('main again at the service', atService('a.txt', 'git ile'));
  assert.equal(await git('status', '--porcelain'), '');

  await writeFile(join(folder, 'a.txt'), 'saklanacak');
  await writeFile(join(folder, 'c.txt'), 'yeni');
  await waitFor('the edit at the service', atService('a.txt', 'saklanacak'));
  await git('stash', '-q', '-u');
  await waitFor('the stashed edit gone at the service', atService('a.txt', 'git ile'));
  assert.equal(await markerThere(), true, 'the stash left the marker');
  await git('stash', 'pop', '-q');
  assert.equal(await git('stash', 'list'), '');
  await waitFor('the edit back at the service', atService('a.txt', 'saklanacak'));
  assert.equal(await git('status', '--porcelain'), ' M a.txt\n?? c.txt\n');
});
