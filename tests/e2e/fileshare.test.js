// The file sharing view in the real window against the fake service: a signed-in user uploads
// a file through the view, gets its links, finds it in "Linklerim", and opening the link and
// downloading the file opens the frame's downloads panel on its own.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT (see frontend.test.js).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers } from './lib/ui.js';

const CONTENT = 'paylaşılan dosyanın içeriği\n'.repeat(200);

let session;
let driver;
let service;

const { waitFor, text: textOf, click: clickTest, goTo, signedInAs, submitSignIn } = pageHelpers(() => session);

const has = (test) => driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, test);
const valueOf = (test) => driver.executeScript(`return document.querySelector('[data-test="' + arguments[0] + '"]').value;`, test);

async function fakeGet(path) {
  const response = await fetch(`${service.url}${path}`);
  assert.ok(response.ok, `GET ${path}: HTTP ${response.status}`);
  return response.json();
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service } = session);
  await waitFor('the frame', () => has('app-shell'));
  await goTo('/login');
  await submitSignIn('ayse', 'parola123');
  await signedInAs('ayse');
  await goTo('/sharing/files');
  await waitFor('the file sharing view', () => has('drop-zone'));
});

after(async () => {
  await session?.close();
});

test('an upload through the view gives working links and shows in the history; a download opens the downloads panel', async () => {
  await driver.executeScript(
    `const input = document.querySelector('[data-test="picker"]');
    const transfer = new DataTransfer();
    transfer.items.add(new File([arguments[0]], 'paylaş.txt', { type: 'text/plain' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));`,
    CONTENT,
  );
  await waitFor('the upload result', () => has('result'));
  assert.equal(await textOf('upload-error'), null);

  // The fake got the bytes under the announced upload, as ayse's file.
  const [stored] = await fakeGet('/__control/file-drop');
  assert.equal(stored.fileName, 'paylaş.txt');
  assert.notEqual(stored.ownerId, null);
  const upload = (await fakeGet('/__control/uploads')).find((entry) => entry.path === '/api/files/upload');
  assert.ok(upload.query.uploadId);
  assert.equal(upload.files[0].sha256, createHash('sha256').update(CONTENT).digest('hex'));

  // Without links in the answer the view builds them from the file's id and delete token.
  const downloadLink = await valueOf('download-link');
  const deleteLink = await valueOf('delete-link');
  assert.match(downloadLink, new RegExp(`/d/${stored.id}$`));
  assert.equal(deleteLink, `${service.url}/api/files/delete/${stored.id}?token=${stored.deleteToken}`);

  await clickTest('history-toggle');
  await waitFor('the history row', async () =>
    (await driver.executeScript(`return [...document.querySelectorAll('[data-test="history-row"]')].map((e) => e.dataset.id);`)).includes(stored.id),
  );
  assert.equal(await textOf('history-count'), '1');

  // "Aç" opens the public file page inside the app; its download starts in the download list,
  // and the frame opens the downloads panel by itself.
  assert.equal(await has('popover-downloads'), false);
  await clickTest('open-download');
  await waitFor('the file page', async () => (await textOf('file-name')) === 'paylaş.txt');
  await clickTest('download');
  await waitFor('the downloads panel', async () => (await textOf('popover-downloads'))?.includes('paylaş.txt'));
  await waitFor('the saved file', async () => (await textOf('result')) === 'İndirildi');

  // The delete link works: afterwards the file is gone from the drop.
  const deleted = await fetch(deleteLink);
  assert.equal(deleted.status, 200);
  assert.equal((await fetch(`${service.url}/api/files/${stored.id}/info`)).status, 404);
});
