// Sharing storage with friends in the real window against the fake service: ayse shares a folder
// with her friend mehmet from the storage view; mehmet finds it under "Benimle Paylaşılanlar",
// downloads a file of it to disk, hides the share, and a link naming the hidden share opens it.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { apiAs, orvanePageSetup, pageHelpers } from './lib/ui.js';

const WAIT_MS = 15_000;

let session;
let driver;
let service;
let fake;
let pageModules;

const { waitFor, goTo, tileNames, menuOn, signInWindow } = pageHelpers(() => session, { waitMs: WAIT_MS });

const text = (selector) =>
  driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;`, selector);
const waitForTiles = (names) =>
  waitFor(`the tiles ${names.join(', ')}`, async () => JSON.stringify(await tileNames()) === JSON.stringify(names));
const waitForFlash = (flash) => waitFor(`the flash "${flash}"`, async () => (await text('[data-test="flash"]')) === flash);

async function click(selector) {
  await waitFor(`the element ${selector}`, async () => (await text(selector)) !== null);
  await driver.executeScript(`document.querySelector(arguments[0]).click();`, selector);
}

async function fill(selector, value) {
  await waitFor(`the field ${selector}`, async () => (await text(selector)) !== null);
  await driver.executeScript(
    `const field = document.querySelector(arguments[0]); field.value = arguments[1]; field.dispatchEvent(new Event('input'));`,
    selector,
    value,
  );
}

const clickTile = (name) => click(`[data-test="tile"][data-name="${name}"]`);

// Signs in from the top bar's button, as a signed-out user does.
async function signIn(username, password) {
  await waitFor('the signed-out home page', async () =>
    (await text('[data-test="sign-in"]')) !== null && (await driver.executeScript('return location.pathname;')) === '/home', 60_000);
  await click('[data-test="sign-in"]');
  await fill('[data-test="username"]', username);
  await fill('[data-test="password"]', password);
  await click('[data-test="submit"]');
  await waitFor(`${username} in the top bar`, async () => (await text('[data-test="profile-button"]')) === username);
  // The sign-in returns to the page it was opened from.
  await waitFor('the return from /login', async () => (await driver.executeScript('return location.pathname;')) === '/home');
}

// REST calls made by the test itself, as the user of `token`.
// REST calls made by the test itself, as the user of `token`.
const asUser = (token, method, path, body) => apiAs(service, token, method, path, body);

async function tokenOf(username) {
  const opened = await fetch(`${service.url}/__control/accounts/sign-in/${username}`, { method: 'POST' });
  return (await opened.json()).token;
}

// A store file of the program as the page reads it.
async function storeValue(file, key) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
    ${orvanePageSetup(pageModules)}
    orvanePage.openStoreFile(arguments[0]).then((store) => store.get(arguments[1])).then(done, (error) => done({ error: String(error) }));`,
    file,
    key,
  );
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
  pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
});

after(async () => {
  await session?.close();
});

test('a folder shared with a friend is browsed and downloaded by them; a hidden share opens from its link', async () => {
  // ayse (1) and mehmet (2) are friends.
  await fake.befriend(1, 2);
  const ayse = await tokenOf('ayse');
  const folder = await asUser(ayse, 'POST', '/storage/folders', { name: 'Proje' });
  const form = new FormData();
  form.append('file', new Blob(['paylaşılan plan'], { type: 'text/plain' }), 'plan.txt');
  await asUser(ayse, 'POST', `/storage/upload?folderId=${folder.id}`, form);

  // Ayşe shares the folder from the storage view.
  await signIn('ayse', 'parola123');
  await goTo('/storage/files');
  await menuOn('Proje', 'Arkadaşla Paylaş');
  await click('[data-test="friend-row"][data-name="mehmet"]');
  await click('[data-test="share-submit"]');
  await waitForFlash('Arkadaşla paylaşıldı');
  const { accessList } = await asUser(ayse, 'GET', `/friend-shares/access/folder/${folder.id}`);
  assert.deepEqual(
    accessList.map(({ username, canView, canDownload, canAdd, canDelete }) => ({ username, canView, canDownload, canAdd, canDelete })),
    [{ username: 'mehmet', canView: true, canDownload: true, canAdd: false, canDelete: false }],
  );

  // Mehmet finds it under ayse and downloads its file.
  // Signing out ends on /home once the stored token is gone.
  await click('[data-test="sign-out"]');
  await signIn('mehmet', 'parola456');
  await goTo('/storage/shared');
  await waitForTiles(['ayse']);
  await clickTile('ayse');
  await waitForTiles(['Proje']);
  await clickTile('Proje');
  await waitForTiles(['plan.txt']);
  await menuOn('plan.txt', 'İndir');
  const task = await waitFor('the finished download', async () => {
    const tasks = await storeValue('downloads.json', 'tasks');
    return (tasks ?? []).find((entry) => entry.name === 'plan.txt' && entry.status === 'done');
  });
  assert.equal(await readFile(task.path, 'utf8'), 'paylaşılan plan');

  // Hidden, the share leaves the list; its link still opens it.
  await click('[data-test="crumb-root"]');
  await clickTile('ayse');
  await menuOn('Proje', 'Gizle');
  await waitForFlash('Gizlendi');
  await click('[data-test="crumb-root"]');
  await waitForTiles([]);
  assert.equal(await text('[data-test="content"]'), 'Henüz seninle bir şey paylaşılmadı.');

  const mehmet = await tokenOf('mehmet');
  const { shares } = await asUser(mehmet, 'GET', '/friend-shares/shared-with-me?includeHidden=true');
  await goTo(`/storage/shared?share=${shares[0].id}`);
  await waitForTiles(['plan.txt']);
  assert.deepEqual(
    await driver.executeScript(`return [...document.querySelectorAll('[data-test="breadcrumb"] a')].map((a) => a.textContent.trim());`),
    ['Paylaşılanlar', 'ayse', 'Proje'],
  );
});

test('a read again of the shares that fails keeps the owners listed and says so, and "Tekrar dene" brings the list', async () => {
  await fake.befriend(1, 2);
  const ayse = await tokenOf('ayse');
  const share = async (name) => {
    const folder = await asUser(ayse, 'POST', '/storage/folders', { name });
    await asUser(ayse, 'POST', '/friend-shares', { itemType: 'folder', folderId: folder.id, friendIds: [2], canView: true, canDownload: true, canAdd: false, canDelete: false });
  };
  await share('Ortak');
  await signInWindow('mehmet');
  await goTo('/storage/shared');
  await waitForTiles(['ayse']);
  const ownerDetail = () => text('[data-test="tile"][data-name="ayse"] small');
  const shown = await ownerDetail();

  await goTo('/home');
  // Both reads of the list (with and without the hidden shares) fail once.
  await fake.fail({ path: '/api/friend-shares/shared-with-me', method: 'GET', status: 503, body: { error: 'Bakımda' }, times: 2 });
  await share('Yeni Ortak');
  await goTo('/storage/shared');
  await waitFor('the notice', async () => (await text('[data-test="list-read-failed"]'))?.includes('Liste yenilenemedi'));
  assert.deepEqual(await tileNames(), ['ayse']);
  assert.equal(await ownerDetail(), shown);

  await click('[data-test="list-read-retry"]');
  await waitFor('the new share counted', async () => (await ownerDetail()) !== shown);
  assert.equal(await text('[data-test="list-read-failed"]'), null);
  assert.deepEqual(await tileNames(), ['ayse']);
});
