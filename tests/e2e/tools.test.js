// The network and archive pages in the real window. The test build points the network tools at
// the fake service's resolver and IP-information stand-ins; the archive commands work on a
// throwaway folder.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { pageHelpers } from './lib/ui.js';

const WAIT_MS = 10_000;

let session;
let driver;
let folder;

const { waitFor } = pageHelpers(() => session, { waitMs: WAIT_MS });

function texts(selector) {
  return driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`,
    selector,
  );
}

function click(test) {
  return driver.executeScript(`document.querySelector('[data-test="' + arguments[0] + '"]').click();`, test);
}

// Types into the first text field of the shown panel and presses Enter.
function submit(panel, value) {
  return driver.executeScript(
    `const input = document.querySelector('[data-test="' + arguments[0] + '"] input');
    input.value = arguments[1];
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
    panel,
    value,
  );
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver } = session);
  folder = mkdtempSync(join(tmpdir(), 'orvane-tools-'));
  // Through the router, as a click on the side rail would go.
  await waitFor('the frame', () => driver.executeScript("return document.querySelector('[data-test=\"app-shell\"]') !== null;"));
  await driver.executeScript("history.pushState(null, '', '/tools/network'); dispatchEvent(new PopStateEvent('popstate'));");
});

after(async () => {
  await session?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the network page shows this machine’s address on opening and resolves names', async () => {
  await waitFor('the own address', async () => (await texts('[data-test="my-ip"]'))[0] === '203.0.113.10');
  assert.ok((await texts('[data-test="ip-value"]')).includes('Türkiye (TR)'));

  await click('tab-iplookup');
  await submit('panel-iplookup', ' 10.1.2.3 ');
  const notFound = await waitFor('the lookup answer', async () => (await texts('[data-test="not-found"]'))[0]);
  assert.equal(notFound, 'Bulunamadı: Invalid IP Address');

  await click('tab-dns');
  await submit('panel-dns', 'https://example.test/path');
  const records = await waitFor('the records', async () => {
    const rows = await texts('[data-test="dns-record"]');
    return rows.length === 3 ? rows : null;
  });
  assert.deepEqual(records.map((row) => row.replace(/\s+/g, ' ')), [
    'A 192.0.2.1',
    'AAAA 2001:db8::1',
    'MX 10 mail.example.test.',
  ]);
});

test('archives made, listed and extracted through the page’s commands', async () => {
  mkdirSync(join(folder, 'docs'));
  writeFileSync(join(folder, 'docs', 'readme.txt'), 'merhaba');
  const output = join(folder, 'out.zip');
  const created = await invokeInPage(driver, 'archive_create', {
    format: 'zip',
    output,
    items: [join(folder, 'docs')],
  });
  assert.deepEqual(created, { ok: true, value: null });

  const listed = await invokeInPage(driver, 'archive_list', { path: output });
  assert.deepEqual(listed.value, [
    { name: 'docs/', size: 0, isDir: true },
    { name: 'docs/readme.txt', size: 7, isDir: false },
  ]);
  const extracted = await invokeInPage(driver, 'archive_extract', { path: output, dest: join(folder, 'x') });
  assert.deepEqual(extracted, { ok: true, value: 2 });
  assert.equal(readFileSync(join(folder, 'x', 'docs', 'readme.txt'), 'utf8'), 'merhaba');

  const refused = await invokeInPage(driver, 'archive_create', { format: 'ZIP', output, items: [] });
  assert.deepEqual(refused, { ok: false, error: 'Oluşturma için desteklenmeyen format: ZIP' });
});
