// One account on two computers (two windows, each with its own display, bus and home) against the
// fake service: while the first sends a batch of files into a folder, the second moves that folder
// to the bin. The first says the folder is gone and keeps every file that did not go up listed
// with the service's reason; once the second restores the folder, "Tümünü tekrar dene" sends them.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBeside, launchWithFakeService } from './lib/fake-service-session.js';
import { apiAs, pageHelpers } from './lib/ui.js';

const BATCH = 9;

let first;
let second;

const atFirst = pageHelpers(() => first, { waitMs: 30_000 });
const atSecond = pageHelpers(() => second, { waitMs: 30_000 });

before(async () => {
  first = await launchWithFakeService();
  second = await launchBeside(first);
});

after(async () => {
  await second?.close();
  await first?.close();
});

// Puts files into the view's file picker, as choosing them in the dialog does.
const pick = (session, names) =>
  session.driver.executeScript(
    `const input = document.querySelector('[data-test="file-picker"]');
    const transfer = new DataTransfer();
    for (const name of arguments[0]) transfer.items.add(new File(['içerik ' + name], name, { type: 'text/plain' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));`,
    names,
  );

const uploadRows = (session) =>
  session.driver.executeScript(
    `return [...document.querySelectorAll('[data-test="upload-entry"]')].map((row) => ({
      name: row.querySelector('.uploads__name').textContent.trim(),
      status: row.dataset.status,
      error: row.querySelector('[data-test="upload-error"]')?.textContent.trim() ?? null,
    }));`,
  );

test('uploads into a folder moved to the bin on the other computer stay listed with the reason, and go up once it is back', async () => {
  const token = await atFirst.signInWindow('ayse');
  await atSecond.signInWindow('ayse');
  const folder = await apiAs(first.service, token, 'POST', '/storage/folders', { name: 'Tatil' });
  const folderId = folder.id;
  const namesIn = async () => (await apiAs(first.service, token, 'GET', `/storage/items?folderId=${folderId}`)).items.map((item) => item.name).sort();

  await atFirst.goTo(`/storage/files?folder=${folderId}`);
  await atFirst.waitFor('the folder open', async () => (await atFirst.texts('crumb')).includes('Tatil'));
  await pick(first, ['ilk.txt']);
  await atFirst.waitFor('the first file in the folder', async () => (await atFirst.tileNames()).includes('ilk.txt'));

  // The next batch is held at the service until the other computer has moved the folder away.
  await first.fake.fail({ path: '/api/storage/upload', hold: true });
  const names = Array.from({ length: BATCH }, (_, i) => `foto${String(i + 1).padStart(2, '0')}.txt`);
  await pick(first, names);
  await atFirst.waitFor('uploads on their way', async () => (await first.fake.heldCount()) > 0);

  await atSecond.goTo('/storage/files');
  await atSecond.menuOn('Tatil', 'Sil');
  await atSecond.click('confirm');
  await atSecond.waitFor('the folder gone from the other computer', async () => !(await atSecond.tileNames()).includes('Tatil'));
  await first.fake.clearFailures();
  await first.fake.releaseHeld();

  await atFirst.waitFor('every file of the batch listed as failed', async () => {
    const rows = await uploadRows(first);
    return rows.length === BATCH && rows.every((row) => row.status === 'error');
  });
  assert.deepEqual(await uploadRows(first), names.map((name) => ({ name, status: 'error', error: 'Klasör bulunamadı' })));
  assert.match(await atFirst.text('upload-failures'), new RegExp(`^${BATCH} dosya yüklenemedi`));
  await atFirst.waitFor('the folder said to be gone', async () => (await atFirst.text('folder-gone'))?.includes('Klasör bulunamadı'));
  assert.deepEqual(await atFirst.tileNames(), []);
  // Still listed after the job chips and the messages of the batch are long gone.
  await new Promise((resolve) => setTimeout(resolve, 7000));
  assert.equal((await uploadRows(first)).length, BATCH);

  await atSecond.click('trash');
  await atSecond.waitFor('the folder in the bin', async () => (await atSecond.texts('trash-row')).some((row) => row.includes('Tatil')));
  await atSecond.click('restore');
  await atSecond.waitFor('the folder restored', async () => (await atSecond.text('flash')) === 'Geri yüklendi');

  await atFirst.click('upload-retry-all');
  await atFirst.waitFor('the batch gone up', async () => (await uploadRows(first)).length === 0);
  assert.deepEqual(await namesIn(), ['ilk.txt', ...names].sort());
  await atFirst.waitFor('the folder shown again', async () => (await atFirst.tileNames()).length === BATCH + 1);
});

test('the preview of a picture moved to the bin on the other computer says what the service says, and the listing drops it', async () => {
  const token = await atFirst.signInWindow('ayse');
  await atSecond.signInWindow('ayse');
  const form = new FormData();
  form.append('file', new Blob([Uint8Array.of(0x89, 0x50, 0x4e, 0x47)], { type: 'image/png' }), 'kedi.png');
  await apiAs(first.service, token, 'POST', '/storage/upload', form);

  await atFirst.goTo('/storage/files');
  await atFirst.waitFor('the picture listed', async () => (await atFirst.tileNames()).includes('kedi.png'));
  await atSecond.goTo('/storage/files');
  await atSecond.menuOn('kedi.png', 'Sil');
  await atSecond.click('confirm');
  await atSecond.waitFor('the picture gone on the other computer', async () => !(await atSecond.tileNames()).includes('kedi.png'));

  await first.driver.executeScript(`[...document.querySelectorAll('[data-test="tile"]')].find((e) => e.dataset.name === 'kedi.png').click();`);
  await atFirst.waitFor("the service's word in the preview", async () => (await atFirst.text('preview-error')) === 'Dosya bulunamadı');
  await atFirst.waitFor('the listing read again', async () => !(await atFirst.tileNames()).includes('kedi.png'));
});
