// The community feed and app store in the real window against the fake service: a ZIP script
// previewed as its entry list (read in the page with JSZip), an app's description rendered
// without running what its author slipped in, and a version file saved into the download folder
// through the downloads manager.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT (see frontend.test.js).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import JSZip from 'jszip';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { apiAs, orvanePageSetup, pageHelpers, runInPage as runPageScript } from './lib/ui.js';

const WAIT_MS = 15_000;

let session;
let driver;
let service;
let fake;
let pageModules;
let token;

const { waitFor, goTo, signInWindow } = pageHelpers(() => session, { waitMs: WAIT_MS });

// Runs `body` in the window with the page's own modules (`orvanePage`) and `args`; answers its value.
// Runs `body` in the window with the page's own modules (`orvanePage`) and `args`; answers its value.
const runInPage = (body, args = {}) => runPageScript(driver, { setup: orvanePageSetup(pageModules), body, args, timeoutMs: WAIT_MS });

const asUser = (method, path, body) => apiAs(service, token, method, path, body);

function formWith(fields, name, bytes) {
  const form = new FormData();
  for (const [key, value] of Object.entries(fields)) form.append(key, value);
  form.append('file', new Blob([bytes]), name);
  return form;
}

const texts = (selector, attribute) =>
  driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].map((e) => arguments[1] ? e.getAttribute(arguments[1]) : e.textContent.trim());`,
    selector,
    attribute ?? null,
  );
const flashText = () => driver.executeScript(`const e = document.querySelector('[data-test="flash"]'); return e ? e.textContent.trim() : null;`);

async function click(selector) {
  await waitFor(`the element ${selector}`, () => driver.executeScript('return !!document.querySelector(arguments[0]);', selector));
  await driver.executeScript('document.querySelector(arguments[0]).click();', selector);
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
  pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
  token = await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

test('a ZIP script previews as its entries, folders first', async () => {
  const zip = new JSZip();
  zip.file('b.txt', 'ikinci');
  zip.folder('a');
  zip.file('a/c.txt', 'üçüncü dosya');
  const bytes = await zip.generateAsync({ type: 'uint8array' });
  await asUser('POST', '/community', formWith({ title: 'Araç paketi', description: 'iki dosya', category: 'tool' }, 'paket.zip', bytes));

  await goTo('/community/feed');
  await waitFor('the script card', async () => (await texts('[data-test="script-card"] h3')).includes('Araç paketi'));
  await click('[data-test="script-card"] [data-test="preview"]');
  await waitFor('the ZIP entries', async () => (await texts('[data-test="zip-entry"]')).length === 3);
  assert.deepEqual(await texts('[data-test="zip-entry"]', 'data-name'), ['a/', 'a/c.txt', 'b.txt']);
  const rows = await texts('[data-test="zip-entry"]');
  assert.match(rows[1], /a\/c\.txt\s*16 B$/);
  await click('[data-test="preview-close"]');
});

test('an app file lands in the download folder; its description runs nothing', async () => {
  const app = await asUser('POST', '/community-apps', {
    name: 'Yedekçi',
    shortDescription: 'yedek alır',
    description: '**Hızlı** yedek\n\n<img src=x onerror="window.__hacked = 1">\n\n<svg onload="window.__hacked = 2"></svg>\n\n[tıkla](JaVaScRiPt:window.__hacked=3)',
    repoUrl: 'javascript:window.__hacked=4',
  });
  const version = await asUser('POST', `/community-apps/${app.id}/versions`, { version: '1.0.0', changelog: '- ilk sürüm' });
  const bytes = new Uint8Array(300_000).map((_, i) => (i * 31 + 7) & 0xff);
  await asUser('POST', `/community-apps/versions/${version.id}/files`, formWith({ fileType: 'installer', platform: 'linux' }, 'yedekçi.AppImage', bytes));

  await goTo('/community/apps');
  await waitFor('the app card', async () => (await texts('[data-test="app-card"] h3')).includes('Yedekçi'));
  await click('[data-test="app-card"]');
  await waitFor('the description', async () => (await texts('[data-test="description"] strong')).includes('Hızlı'));
  await sleep(300);
  assert.equal(await driver.executeScript('return window.__hacked ?? null;'), null);
  assert.deepEqual(await texts('[data-test="repo"]'), []);

  await click('[data-test="detail-downloads"]');
  await waitFor('the file button', async () => (await texts('[data-test="app-file"]')).length === 1);
  assert.match((await texts('[data-test="app-file"]'))[0], /^linux\s+yedekçi\.AppImage · 293\.0 KB$/);
  await click('[data-test="app-file"]');
  await waitFor('the saved flash', async () => (await flashText()) === 'İndirilenler klasörüne kaydedildi');

  const folder = await runInPage("const store = await orvanePage.openStoreFile('settings.json'); return await store.get('downloadDir');");
  const saved = await readFile(`${folder}/yedekçi.AppImage`);
  const sha = (data) => createHash('sha256').update(data).digest('hex');
  assert.equal(sha(saved), sha(bytes));
  const requests = (await fake.requests()).filter((request) => request.path.startsWith('/api/community-apps/files/'));
  assert.equal(requests.length, 1);
  assert.equal(requests[0].authorization, `Bearer ${token}`);
});
