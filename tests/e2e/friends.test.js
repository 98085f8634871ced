// Friends and chat in the real window against the fake online service: a message from a friend
// raises a toast and the badge, the reply goes from the drawer, and the friend's read turns the
// reply's tick into "Okundu".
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

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
});

after(async () => {
  await session?.close();
});

// Waits until element `name` reads `expected`; a timeout names what it read last.
const waitForText = (what, name, expected) =>
  waitFor(what, async () => {
    const seen = await text(name);
    if (seen !== expected) throw new Error(`read ${JSON.stringify(seen)}`);
    return true;
  });

const bubbles = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="bubble"]')].map((b) => {
      const tick = b.querySelector('[data-test="tick"]');
      const body = b.querySelector('[data-test="bubble-text"]');
      return { text: body ? body.textContent : '', tick: tick ? tick.getAttribute('title') : null };
    });`,
  );

test('a friend’s message shows a toast and the badge; the reply from the drawer is marked read', async () => {
  await signInWindow('ayse');
  await serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
  const { token: mehmet } = await serviceCall('POST', '/__control/accounts/sign-in/mehmet');
  await waitFor('the window on the hub', async () => (await fake.hubConnections()).some((c) => c.accessToken === token));

  await serviceCall('POST', '/__control/chat/send', { body: { senderId: 2, receiverId: 1, content: 'Merhaba <b>Ayşe</b>' } });
  await waitFor('the toast', async () => (await text('toast'))?.includes('Merhaba <b>Ayşe</b>'));
  assert.equal(await text('toast-title'), 'mehmet');
  await waitForText('the friends badge', 'friends-button', '1');

  await click('friends-button');
  await waitFor('the friend row', async () => (await text('friend-row'))?.includes('mehmet'));
  await click('friend-row');
  await waitFor('the message in the chat', async () => (await bubbles()).some((b) => b.text === 'Merhaba <b>Ayşe</b>'));
  await waitForText('the badge cleared', 'friends-button', '');

  await fill('chat-input', 'Selam Mehmet');
  await driver.executeScript(
    `document.querySelector('[data-test="chat-input"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
  );
  await waitFor('the reply delivered', async () => (await bubbles()).some((b) => b.text === 'Selam Mehmet' && b.tick === 'İletildi'));
  assert.equal((await bubbles()).filter((b) => b.text === 'Selam Mehmet').length, 1);
  const seen = await serviceCall('GET', '/api/chat/messages/1?limit=50', { bearer: mehmet });
  assert.deepEqual(
    seen.messages.map((m) => [m.senderId, m.content, m.isRead]),
    [[2, 'Merhaba <b>Ayşe</b>', true], [1, 'Selam Mehmet', false]],
  );

  await serviceCall('POST', '/api/chat/read/1', { bearer: mehmet });
  await waitFor('the reply read', async () => (await bubbles()).some((b) => b.text === 'Selam Mehmet' && b.tick === 'Okundu'));
});
