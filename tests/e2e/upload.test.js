// Transfers from the real window. Uploads: the front end's upload path hands a file to the
// program's upload relay in 4 MiB pieces, the relay sends it to the fake service as a multipart
// request, and the fake's log shows what arrived, byte for byte. Downloads: a body the page stops
// reading is given back to the shell.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT (see frontend.test.js): the
// relay sends only to the service origin of its build.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { deterministicBytes, sha256 } from './lib/bytes.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { runInPage as runPageScript } from './lib/ui.js';

const MiB = 1024 * 1024;
const UPLOAD_TIMEOUT_MS = 60_000;

let session;
let driver;
let service;
let fake;
let pageModules;

// Runs `body` (a script body that may use `orvanePage`, `deterministicBytes` and `args`, and
// answers a promise) in the window, and waits for its outcome.
const runInPage = (body, args) =>
  runPageScript(driver, { setup: `${pageModules}\n${deterministicBytes.toString()}`, body, args, timeoutMs: UPLOAD_TIMEOUT_MS });

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
  pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
});

after(async () => {
  await session?.close();
});

test('a 10 MiB file reaches the service byte for byte through the relay', async () => {
  await fake.reset();
  await fake.signIn('e2e-token');
  const size = 10 * MiB;
  const seed = 20240131;
  const outcome = await runInPage(
    `const form = new FormData();
    form.append('receiverId', '2');
    form.append('file', new File([deterministicBytes(args.size, args.seed)], 'örnek veri.bin', { type: 'application/octet-stream' }));
    const progress = [];
    const answer = await orvanePage.uploadViaShell(form, {
      url: args.url,
      headers: { Authorization: 'Bearer e2e-token' },
      onProgress: (sent, total) => progress.push([sent, total]),
    });
    return { answer, progress };`,
    { size, seed, url: `${service.url}/api/chat/messages/file?kind=file` },
  );

  assert.equal(outcome.answer.status, 200, outcome.answer.body);
  // A chat file is answered as the message that carries it.
  const stored = JSON.parse(outcome.answer.body).message;
  assert.equal(stored.fileSize, size);

  const uploads = await fake.uploads();
  assert.equal(uploads.length, 1);
  const [upload] = uploads;
  assert.equal(upload.method, 'POST');
  assert.equal(upload.path, '/api/chat/messages/file');
  assert.deepEqual(upload.query, { kind: 'file' });
  assert.equal(upload.headers.authorization, 'Bearer e2e-token');
  assert.deepEqual(upload.fields, [['receiverId', '2']]);
  assert.deepEqual(upload.files, [
    {
      field: 'file',
      fileName: 'örnek veri.bin',
      contentType: 'application/octet-stream',
      size,
      sha256: sha256(deterministicBytes(size, seed)),
      fileId: stored.fileId,
    },
  ]);

  // The relay's progress as it sent, then 100 %.
  const { progress } = outcome;
  assert.deepEqual(progress.at(-1), [size, size]);
  assert.ok(progress.length >= 2, `no progress from the relay: ${JSON.stringify(progress)}`);
  for (let i = 0; i < progress.length; i++) {
    assert.equal(progress[i][1], size);
    if (i > 0) assert.ok(progress[i][0] >= progress[i - 1][0], `progress went back: ${JSON.stringify(progress)}`);
  }
});

// Pieces on their way together may reach the relay in any order: each lands at its offset, and a
// piece over bytes already staged is refused with the relay's text. The length the page announces
// for a body only sizes the shell's first buffer: pieces announced too short, too long or not as a
// number still land whole.
test('pieces sent together out of order land byte for byte at their offsets', async () => {
  await fake.reset();
  await fake.signIn('e2e-token');
  const size = 10 * MiB;
  const seed = 99;
  const outcome = await runInPage(
    `const bytes = deterministicBytes(args.size, args.seed);
    const key = window.__ORVANE_IPC__.key;
    const call = async (cmd, body, headers) => {
      const response = await fetch('orvane://localhost/ipc/' + cmd, { method: 'POST', headers: { 'X-Orvane-Key': key, ...headers }, body });
      return { status: response.status, value: JSON.parse(await response.text()) };
    };
    const json = (cmd, value) => call(cmd, JSON.stringify(value), { 'Content-Type': 'application/json' });
    const piece = (offset, end, announced = String(end - offset)) =>
      call('upload_chunk', bytes.slice(offset, end).buffer, {
        'Content-Type': 'application/octet-stream',
        'x-upload-id': 'sirasiz',
        'x-upload-offset': String(offset),
        'X-Orvane-Body-Length': announced,
      });
    await json('upload_open', { id: 'sirasiz' });
    const MiB = 1024 * 1024;
    // The last piece first, then the first two together.
    const last = await piece(8 * MiB, args.size, '1');
    const together = await Promise.all([piece(4 * MiB, 8 * MiB, String(64 * MiB)), piece(0, 4 * MiB, 'dört')]);
    const overlapping = await piece(6 * MiB, 7 * MiB);
    const sent = await json('upload_send', {
      args: { id: 'sirasiz', url: args.url, fileName: 'parça.bin', headers: [['Authorization', 'Bearer e2e-token']], fields: [['receiverId', '2']] },
    });
    return { last, together, overlapping, sent };`,
    { size, seed, url: `${service.url}/api/chat/messages/file?kind=file` },
  );

  assert.deepEqual(outcome.last, { status: 200, value: 2 * MiB });
  assert.deepEqual(outcome.together.map((answer) => answer.status), [200, 200]);
  assert.equal(Math.max(...outcome.together.map((answer) => answer.value)), size);
  assert.deepEqual(outcome.overlapping, { status: 400, value: `parça önceki parçalarla çakışıyor: ${6 * MiB}. bayttan ${MiB} bayt` });
  assert.equal(outcome.sent.status, 200, JSON.stringify(outcome.sent));
  assert.equal(outcome.sent.value.status, 200, outcome.sent.value.body);
  const [upload] = await fake.uploads();
  assert.equal(upload.files[0].size, size);
  assert.equal(upload.files[0].sha256, sha256(deterministicBytes(size, seed)));
});

test("the REST client's upload carries the stored token and answers the service's JSON", async () => {
  await fake.reset();
  await fake.signIn('stored-token');
  const size = 4 * MiB + 1;
  const seed = 7;
  const result = await runInPage(
    `await orvanePage.tokenStore.set('stored-token');
    const form = new FormData();
    form.append('file', new File([deterministicBytes(args.size, args.seed)], 'avatar.png', { type: 'image/png' }));
    return await orvanePage.apiClient.upload('/auth/avatar', form);`,
    { size, seed },
  );

  assert.equal(result.ok, true, result.error);
  assert.equal(result.status, 200);
  const { fileName, contentType, size: storedSize } = result.data;
  assert.deepEqual({ fileName, contentType, size: storedSize }, { fileName: 'avatar.png', contentType: 'image/png', size });
  const [upload] = await fake.uploads();
  assert.equal(upload.headers.authorization, 'Bearer stored-token');
  assert.equal(upload.files[0].sha256, sha256(deterministicBytes(size, seed)));

  // An error of the service comes back as the client's result.
  await fake.fail({ path: '/api/auth/avatar', status: 413, body: { error: 'Dosya çok büyük' }, times: 1 });
  const refused = await runInPage(
    `const form = new FormData();
    form.append('file', new File([new Uint8Array(10)], 'a.png', { type: 'image/png' }));
    return await orvanePage.apiClient.upload('/auth/avatar', form);`,
    {},
  );
  assert.deepEqual(refused, { ok: false, status: 413, error: 'Dosya çok büyük' });
});

test('a download whose consumer fails gives its body back to the shell', async () => {
  await fake.reset();
  await fake.signIn('stored-token');
  await fake.putBlob('big', deterministicBytes(8 * MiB, 3));
  const outcome = await runInPage(
    `await orvanePage.tokenStore.set('stored-token');
    // The commands the page sends to the shell, as the IPC channel sees them.
    const commands = [];
    const send = window.fetch;
    window.fetch = (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      if (url.startsWith('orvane://localhost/ipc/')) commands.push(decodeURIComponent(url.slice('orvane://localhost/ipc/'.length)));
      return send(input, init);
    };
    try {
      const result = await orvanePage.apiClient.downloadStream('/storage/download/big', {
        onChunk: () => {
          throw new Error('Disk dolu');
        },
      });
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { result, commands };
    } finally {
      window.fetch = send;
    }`,
    {},
  );
  assert.deepEqual(outcome.result, { ok: false, status: 200, error: 'Disk dolu' });
  assert.ok(outcome.commands.includes('plugin:http|fetch_cancel_body'), `no fetch_cancel_body in ${JSON.stringify(outcome.commands)}`);
});
