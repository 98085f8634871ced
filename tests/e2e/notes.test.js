// Notes in the real window against the fake online service: a note encrypted with a password
// survives a reload, opens only with the right password, and a colour change alone keeps its
// encrypted content.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { markDocument, waitForFreshMountedDocument } from './lib/page.js';

const WAIT_MS = 15_000;

let session;
let driver;
let service;
let fake;
let token;

async function waitFor(what, probe, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms (last seen: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

function text(name) {
  return driver.executeScript(
    `const element = document.querySelector('[data-test="' + arguments[0] + '"]');
    return element ? element.textContent.trim() : null;`,
    name,
  );
}

async function click(name) {
  await waitFor(`the element ${name}`, async () => (await text(name)) !== null);
  await driver.executeScript(`document.querySelector('[data-test="' + arguments[0] + '"]').click();`, name);
}

// Types into a field the way Vue's v-model listens for it.
async function fill(name, value) {
  await waitFor(`the field ${name}`, async () => (await text(name)) !== null);
  await driver.executeScript(
    `const field = document.querySelector('[data-test="' + arguments[0] + '"]');
    field.value = arguments[1]; field.dispatchEvent(new Event('input'));`,
    name,
    value,
  );
}

async function reloadAt(path) {
  await driver.executeScript("history.replaceState(null, '', arguments[0]);", path);
  await markDocument(driver);
  await driver.refresh();
  await waitForFreshMountedDocument(driver);
}

// Moves the router to `path` without a reload.
async function goTo(path) {
  await driver.executeScript("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));", path);
  await waitFor(`the page at ${path}`, async () => (await driver.executeScript('return location.pathname;')) === path);
}

async function serviceCall(method, path, { body, bearer } = {}) {
  const response = await fetch(service.url + path, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...(bearer ? { authorization: `Bearer ${bearer}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${answer}`);
  return answer ? JSON.parse(answer) : undefined;
}

// Signs `username` in on the fake and hands the window its token through the page's own token
// store; the window then starts signed in after a reload.
async function signInWindow(username) {
  ({ token } = await serviceCall('POST', `/__control/accounts/sign-in/${username}`));
  const pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
    const orvanePage = (function () { ${pageModules}; return orvanePage; })();
    orvanePage.tokenStore.set(arguments[0]).then(() => done(true), (error) => done(String(error)));`,
    token,
  );
  await reloadAt('/home');
  await waitFor(`${username} in the top bar`, async () => (await text('profile-button')) === username);
}

const flashed = (expected) => waitFor(`the flash "${expected}"`, async () => (await text('flash')) === expected);

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
});

after(async () => {
  await session?.close();
});

test('an encrypted note opens only with its password and keeps its content through a colour change', async () => {
  await signInWindow('ayse');

  await goTo('/storage/notes');
  await click('new-note');
  await fill('editor-title', 'Kasa');
  await fill('editor-content', 'gizli #sır');
  await fill('editor-password', 'pw');
  await click('editor-save');
  // Key derivation takes a moment on a loaded machine.
  await waitFor('the created note', async () => (await text('flash'))?.startsWith('Oluşturuldu'), 30_000);
  await click('editor-close');
  const [stored] = await serviceCall('GET', '/api/notes', { bearer: token });
  assert.match(stored.content, /^\[ENC:v1\][A-Za-z0-9+/]+=*$/);
  assert.ok(!stored.content.includes('gizli'));

  await reloadAt('/home');
  await waitFor('ayse in the top bar', async () => (await text('profile-button')) === 'ayse');
  await goTo('/storage/notes');
  await waitFor('the encrypted card', async () => (await text('note-card'))?.includes('Şifreli not'));
  await click('note-card');
  await fill('prompt-password', 'yanlış');
  await click('prompt-open');
  await flashed('Yanlış şifre');
  await fill('prompt-password', 'pw');
  await click('prompt-open');
  await waitFor('the opened note', async () => (await text('viewer-content')) === 'gizli #sır', 30_000);

  await click('viewer-edit');
  await waitFor('the editor', async () => (await text('note-editor')) !== null);
  await click('color-#d63031');
  await click('editor-save');
  await flashed('Not güncellendi');
  const [after] = await serviceCall('GET', '/api/notes', { bearer: token });
  assert.equal(after.color, '#d63031');
  assert.equal(after.content, stored.content);
});
