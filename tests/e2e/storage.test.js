// Downloads from the real window against the fake service: the download list streams each file
// to disk through the shell's HTTP and file plug-ins, pauses and resumes with a Range request,
// and walks storage folders one file at a time.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT (see frontend.test.js).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deterministicBytes, sha256 } from './lib/bytes.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { apiAs, orvanePageSetup, pageHelpers, runInPage as runPageScript } from './lib/ui.js';

const MiB = 1024 * 1024;
const RUN_TIMEOUT_MS = 60_000;

let session;
let driver;
let service;
let fake;
let pageModules;
let token;

// Runs `body` in the window with `orvanePage` (its own Pinia, kept in window.__e2e between calls)
// and `args`, and waits for its outcome.
// Runs `body` in the window with `orvanePage` and `downloads` (the downloads store of its own
// Pinia, kept in window.__e2ePinia between calls) and `args`, and waits for its outcome.
const runInPage = (body, args = {}) =>
  runPageScript(driver, {
    setup: `${orvanePageSetup(pageModules)}
    if (!window.__e2ePinia) { window.__e2ePinia = orvanePage.createPinia(); }
    orvanePage.setActivePinia(window.__e2ePinia);
    const downloads = orvanePage.useDownloadsStore();`,
    body,
    args,
    timeoutMs: RUN_TIMEOUT_MS,
  });

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
  pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
  // A session of the fake's user ayse, known to the account routes and to the storage routes.
  const opened = await fetch(`${service.url}/__control/accounts/sign-in/ayse`, { method: 'POST' });
  token = (await opened.json()).token;
  await fake.signIn(token, { id: 1, username: 'ayse' });
  await runInPage(`await orvanePage.tokenStore.set(args.token);`, { token });
});

after(async () => {
  await session?.close();
});

test('a held download has its bytes on disk; pause, release and resume continue it with a Range', async () => {
  const blob = deterministicBytes(3 * MiB, 11);
  await fake.putBlob('big', blob);
  await fake.holdDownload('big', MiB);

  const held = await runInPage(
    `window.__download = downloads.downloadFile('/storage/download/big', 'büyük.bin');
    const task = () => downloads.tasks.find((t) => t.name === 'büyük.bin');
    while (!task() || task().loaded < args.MiB) {
      if (task() && task().status !== 'downloading') return { ...task() };
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return { ...task() };`,
    { MiB },
  );
  assert.equal(held.status, 'downloading');
  assert.equal(held.loaded, MiB);
  assert.match(held.path, /orvanedesk\/büyük\.bin$/);
  // The first MiB is already on disk under the final name.
  const partial = await readFile(held.path);
  assert.equal(partial.length, MiB);
  assert.equal(sha256(partial), sha256(blob.subarray(0, MiB)));

  const paused = await runInPage(
    `const task = downloads.tasks.find((t) => t.name === 'büyük.bin');
    downloads.pauseDownload(task.id);
    return { status: task.status };`,
  );
  assert.equal(paused.status, 'paused');
  await fake.releaseDownload('big');
  const stopped = await runInPage(
    `const outcome = await window.__download;
    const task = downloads.tasks.find((t) => t.name === 'büyük.bin');
    return { outcome, loaded: task.loaded, status: task.status };`,
  );
  assert.deepEqual(stopped.outcome, { ok: false, canceled: true });
  assert.equal(stopped.status, 'paused');
  assert.equal((await stat(held.path)).size, stopped.loaded);

  const resumed = await runInPage(
    `const task = downloads.tasks.find((t) => t.name === 'büyük.bin');
    const outcome = await downloads.resumeDownload(task.id);
    return { outcome, task: { ...task } };`,
  );
  assert.deepEqual(resumed.outcome, { ok: true });
  assert.equal(resumed.task.status, 'done');
  const requests = (await fake.requests()).filter((request) => request.path === '/api/storage/download/big');
  assert.equal(requests.at(-1).range, `bytes=${stopped.loaded}-`);
  assert.equal(sha256(await readFile(held.path)), sha256(blob));
});

// REST calls of the signed-in user, made by the test itself.
// REST calls of the signed-in user, made by the test itself.
const asUser = (method, path, body) => apiAs(service, token, method, path, body);

async function uploadInto(folderId, name, text) {
  const form = new FormData();
  form.append('file', new Blob([text], { type: 'text/plain' }), name);
  return asUser('POST', `/storage/upload?folderId=${folderId}`, form);
}

test('a folder whose one file fails three times ends with that file missing; again it lands in "<name> (1)"', async () => {
  const folder = await asUser('POST', '/storage/folders', { name: 'Klasör' });
  const sub = await asUser('POST', '/storage/folders', { name: 'alt', parentId: folder.id });
  await uploadInto(folder.id, 'a.txt', 'bir');
  const failing = await uploadInto(sub.id, 'b.txt', 'iki');
  await uploadInto(folder.id, 'c.txt', 'üç');
  await fake.fail({ path: `/api/storage/download/${failing.fileId}`, status: 500, body: { error: 'boom' }, times: 3 });

  const first = await runInPage(
    `const outcome = await downloads.downloadFolder(args.id, 'Klasör');
    return { outcome, task: { ...downloads.tasks[0] } };`,
    { id: folder.id },
  );
  assert.deepEqual(first.outcome, { ok: false, error: '1 dosya inemedi' });
  assert.equal(first.task.name, 'Klasör (3 dosya)');
  assert.equal(first.task.error, '1 dosya inemedi (3 denemeye rağmen)');
  assert.match(first.task.path, /orvanedesk\/Klasör$/);
  assert.equal(await readFile(`${first.task.path}/a.txt`, 'utf8'), 'bir');
  assert.equal(await readFile(`${first.task.path}/c.txt`, 'utf8'), 'üç');
  await assert.rejects(stat(`${first.task.path}/alt/b.txt`));

  const second = await runInPage(
    `const outcome = await downloads.downloadFolder(args.id, 'Klasör');
    return { outcome, task: { ...downloads.tasks[0] } };`,
    { id: folder.id },
  );
  assert.deepEqual(second.outcome, { ok: true });
  assert.equal(second.task.path, `${first.task.path} (1)`);
  assert.equal(await readFile(`${second.task.path}/alt/b.txt`, 'utf8'), 'iki');
});

test('a 254-byte name downloaded again is numbered within 255 bytes, keeping its extension', async () => {
  const folder = await asUser('POST', '/storage/folders', { name: 'Uzun ad' });
  const uploaded = await uploadInto(folder.id, 'kısa.txt', 'uzun adlı dosya');
  const name = `${'ş'.repeat(125)}.txt`; // 254 bytes
  const outcome = await runInPage(
    `const first = await downloads.downloadFile(args.path, args.name);
    const second = await downloads.downloadFile(args.path, args.name);
    const paths = downloads.tasks.filter((task) => task.name.startsWith('ş')).map((task) => task.path);
    return { first, second, paths };`,
    { path: `/storage/download/${uploaded.fileId}`, name },
  );
  assert.deepEqual(outcome.first, { ok: true });
  assert.deepEqual(outcome.second, { ok: true });
  const [numbered, original] = outcome.paths;
  assert.match(original, new RegExp(`orvanedesk/${name}$`));
  assert.equal(numbered, original.replace(name, `${'ş'.repeat(123)} (1).txt`));
  for (const path of outcome.paths) assert.equal(await readFile(path, 'utf8'), 'uzun adlı dosya');
});

// ---- the storage view in the window ----

const { waitFor, click: clickTest, reloadAt, tileNames, menuOn, text } = pageHelpers(() => session);

const flashText = () => driver.executeScript(`const e = document.querySelector('[data-test="flash"]'); return e ? e.textContent.trim() : null;`);

// Fills the open input dialog and confirms it.
async function answerDialog(value) {
  await waitFor('the input dialog', () => driver.executeScript(`return !!document.querySelector('.dialog-box input');`));
  await driver.executeScript(
    `const field = document.querySelector('.dialog-box input'); field.value = arguments[0]; field.dispatchEvent(new Event('input'));`,
    value,
  );
  await clickTest('confirm');
}

test('the storage view creates a folder, uploads into it, renames, deletes and restores from the trash', async () => {
  await reloadAt('/storage/files');
  await waitFor('the storage view', () => driver.executeScript(`return !!document.querySelector('[data-test="breadcrumb"]');`));

  await clickTest('new-folder');
  await answerDialog('Raporlar');
  await waitFor('the new folder', async () => (await tileNames()).includes('Raporlar'));
  await driver.executeScript(`[...document.querySelectorAll('[data-test="tile"]')].find((e) => e.dataset.name === 'Raporlar').click();`);
  await waitFor('the folder opened', async () =>
    (await driver.executeScript(`return [...document.querySelectorAll('[data-test="crumb"]')].map((e) => e.textContent.trim());`)).includes('Raporlar'),
  );

  await driver.executeScript(
    `const input = document.querySelector('[data-test="file-picker"]');
    const transfer = new DataTransfer();
    transfer.items.add(new File(['yıllık rapor'], 'rapor.txt', { type: 'text/plain' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));`,
  );
  await waitFor('the uploaded file', async () => (await tileNames()).includes('rapor.txt'));
  const folders = await asUser('GET', '/storage/folders/all');
  const folder = folders.find((entry) => entry.name === 'Raporlar');
  const listed = await asUser('GET', `/storage/items?folderId=${folder.id}`);
  assert.deepEqual(listed.items.map((item) => item.name), ['rapor.txt']);

  await menuOn('rapor.txt', 'Yeniden Adlandır');
  await answerDialog('özet.txt');
  await waitFor('the renamed file', async () => (await tileNames()).includes('özet.txt'));
  assert.equal(await flashText(), 'Yeniden adlandırıldı');

  await menuOn('özet.txt', 'Sil');
  await clickTest('confirm');
  await waitFor('the file gone', async () => !(await tileNames()).includes('özet.txt'));

  await clickTest('trash');
  await waitFor('the trash entry', () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-test="trash-row"]')].some((e) => e.textContent.includes('özet.txt'));`),
  );
  await clickTest('restore');
  await waitFor('the restore flash', async () => (await flashText()) === 'Geri yüklendi');
  const back = await asUser('GET', `/storage/items?folderId=${folder.id}`);
  assert.deepEqual(back.items.map((item) => item.name), ['özet.txt']);
  await clickTest('trash');
  await waitFor('the restored file in the folder', async () => (await tileNames()).includes('özet.txt'));
});

test('a password-protected share link refuses a wrong password and saves the file after the right one', async () => {
  const form = new FormData();
  form.append('file', new Blob(['paylaşılan içerik'], { type: 'text/plain' }), 'paylaşım.txt');
  const uploaded = await asUser('POST', '/storage/upload', form);
  const root = await asUser('GET', '/storage/items');
  const item = root.items.find((entry) => entry.fileId === uploaded.fileId);
  const made = await asUser('POST', `/storage/files/${item.id}/share`, { password: 'doğru-şifre' });

  await reloadAt(`/share/${made.share.code}`);
  await waitFor('the share page', () => driver.executeScript(`return !!document.querySelector('[data-test="password"]');`));
  const typePassword = (value) =>
    driver.executeScript(
      `const field = document.querySelector('[data-test="password"]'); field.value = arguments[0]; field.dispatchEvent(new Event('input'));`,
      value,
    );
  const textOf = (test) =>
    driver.executeScript(`const e = document.querySelector('[data-test="' + arguments[0] + '"]'); return e ? e.textContent.trim() : null;`, test);

  await typePassword('yanlış');
  await clickTest('verify');
  await waitFor('the refusal', async () => (await textOf('error')) === 'Şifre yanlış');
  assert.equal(await textOf('download'), null);

  await typePassword('doğru-şifre');
  await clickTest('verify');
  await waitFor('the download button', async () => (await textOf('download')) === 'İndir');
  await clickTest('download');
  await waitFor('the saved file', async () => (await textOf('result')) === 'İndirildi');

  const downloadsFolder = await runInPage(
    `const store = await orvanePage.openStoreFile('settings.json'); return await store.get('downloadDir');`,
  );
  assert.equal(await readFile(`${downloadsFolder}/paylaşım.txt`, 'utf8'), 'paylaşılan içerik');
});

// A file on disk holding `text`, and the storage view opened anew. Answers the file's path and a
// clean-up.
async function fileOnDiskAndStorageView(name, text) {
  const dir = await mkdtemp(join(tmpdir(), 'orvane-upload-'));
  const path = join(dir, name);
  await writeFile(path, text);
  await reloadAt('/storage/files');
  await waitFor('the storage view', () => driver.executeScript(`return !!document.querySelector('[data-test="breadcrumb"]');`));
  return { path, removeFile: () => rm(dir, { recursive: true, force: true }) };
}

const uploadFailure = () => text('upload-error');
// The engine tells file times to the second: an edit a second later is one it sees.
const aSecond = () => new Promise((resolve) => setTimeout(resolve, 1100));

test('an upload that failed, its file then edited on disk, is sent again by "Tekrar dene" as the file is now', async () => {
  const { path, removeFile } = await fileOnDiskAndStorageView('taslak.txt', 'ilk hâli');
  await fake.fail({ path: '/api/storage/upload', method: 'POST', status: 503, body: { error: 'Bakımda' }, times: 1 });
  // Chosen in the file field, as the system's file chooser does.
  await driver.sendKeysToElement(await driver.findElement('[data-test="file-picker"]'), path);
  await waitFor('the failed upload', uploadFailure);

  // Edited after the failure; the engine's snapshot of the file no longer reads.
  await aSecond();
  await writeFile(path, 'düzeltilmiş hâli, daha uzun');
  const before = (await fake.uploads()).length;
  await clickTest('upload-retry');
  await waitFor('the file in the folder', async () => (await tileNames()).includes('taslak.txt'));
  const sent = (await fake.uploads()).slice(before).flatMap((upload) => upload.files);
  assert.deepEqual(sent.map(({ fileName, size, sha256: hash }) => ({ fileName, size, hash })), [
    { fileName: 'taslak.txt', size: Buffer.byteLength('düzeltilmiş hâli, daha uzun'), hash: sha256(Buffer.from('düzeltilmiş hâli, daha uzun')) },
  ]);
  assert.equal(await driver.executeScript(`return document.querySelectorAll('[data-test="upload-error"]').length;`), 0);
  await removeFile();
});

// Chooses the file at `path` in a field of the test's own, lets `meanwhile` change the disk, and
// only then queues the chosen file in the storage view's picker, as a file queued behind others is.
async function queueAfter(path, meanwhile) {
  await driver.executeScript(`const field = document.createElement('input'); field.type = 'file'; field.id = 'later'; document.body.append(field);`);
  await driver.sendKeysToElement(await driver.findElement('#later'), path);
  await aSecond();
  await meanwhile();
  await driver.executeScript(
    `const picker = document.querySelector('[data-test="file-picker"]');
    picker.files = document.querySelector('#later').files;
    picker.dispatchEvent(new Event('change', { bubbles: true }));
    document.querySelector('#later').remove();`);
}

test('an upload whose file changed on disk before it was read says so, and "Tekrar dene" sends it as it is now', async () => {
  const { path, removeFile } = await fileOnDiskAndStorageView('değişen.txt', 'seçilen');
  await queueAfter(path, () => writeFile(path, 'diskteki'));
  assert.equal(await waitFor('the failed upload', uploadFailure), 'Dosya seçildikten sonra diskte değişti');

  await clickTest('upload-retry');
  await waitFor('the file in the folder', async () => (await tileNames()).includes('değişen.txt'));
  const [stored] = (await asUser('GET', '/storage/items')).items.filter((item) => item.name === 'değişen.txt');
  assert.equal(stored.size ?? stored.fileSize, Buffer.byteLength('diskteki'));
  await removeFile();
});

test('an upload whose file left the disk before it was read says the file is gone', async () => {
  const { path, removeFile } = await fileOnDiskAndStorageView('giden.txt', 'seçilen');
  await queueAfter(path, removeFile);
  assert.equal(await waitFor('the failed upload', uploadFailure), 'Dosya diskte bulunamadı: taşınmış ya da silinmiş');
  await clickTest('upload-clear');
});
