// Waiting on and acting in the program's page through the WebDriver session: the polling every
// test needs, reading and clicking elements by their data-test name, typing the way v-model
// listens, reaching routes, and signing a user of the fake service in.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { pageModulesScript } from './page-bundle.js';
import { invokeInPage, markDocument, waitForFreshMountedDocument } from './page.js';
import { serverEnv } from './servers.js';

// Polls `probe` every 100 ms until it answers something truthy, and answers that. A probe that
// throws counts as "not yet" (the page may be between documents); a timeout names what the probe
// saw last.
export async function waitFor(what, probe, timeoutMs = 15_000) {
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

// Page script that makes the front end's own modules (see page-bundle.js, built as `pageModules`)
// available as `orvanePage`, evaluated once per document.
export const orvanePageSetup = (pageModules) =>
  `if (!window.__orvanePage) window.__orvanePage = (function () { ${pageModules}; return orvanePage; })();
  const orvanePage = window.__orvanePage;`;

// Runs `body` (a script body that answers a promise and may use `args` and whatever `setup`
// declares) in the window, and waits up to `timeoutMs` for its outcome; a failure in the page
// fails the test with its message.
export async function runInPage(driver, { setup = '', body, args, timeoutMs }) {
  await driver.executeScript(
    `${setup}
    const args = arguments[0];
    window.__e2eRun = { done: false };
    (async () => { ${body} })().then(
      (value) => { window.__e2eRun = { done: true, value }; },
      (error) => { window.__e2eRun = { done: true, error: String(error && error.message !== undefined ? error.message : error) }; },
    );`,
    args,
  );
  const run = await waitFor(
    'the page script',
    async () => {
      const state = await driver.executeScript('return window.__e2eRun;');
      return state.done && state;
    },
    timeoutMs,
  );
  assert.equal(run.error, undefined, `the page failed: ${run.error}`);
  return run.value;
}

// A call of the test itself to the fake service (control or API); `token` signs it as a user.
// Answers the parsed JSON body; anything but a 2xx fails with the service's answer.
export async function serviceCall(service, method, path, { body, token } = {}) {
  const response = await fetch(service.url + path, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${answer}`);
  return answer ? JSON.parse(answer) : undefined;
}

// Signs `username` in on the fake without a reload: a session the service knows (the account's
// session answers /auth/me; the service's session list admits the token to /api/), its token
// where the page keeps it, so the next load of the front end starts signed in. Answers the token.
export async function storeSignIn(session, username) {
  const opened = await fetch(`${session.service.url}/__control/accounts/sign-in/${username}`, { method: 'POST' });
  assert.equal(opened.status, 200, await opened.clone().text());
  const { token, user } = await opened.json();
  await session.fake.signIn(token, { id: user.id, username: user.username });
  for (const [cmd, args] of [
    ['plugin:store|load', { path: 'auth.json' }],
    ['plugin:store|set', { path: 'auth.json', key: 'authToken', value: token }],
    ['plugin:store|save', { path: 'auth.json' }],
  ]) {
    const answer = await invokeInPage(session.driver, cmd, args);
    assert.ok(answer.ok, `${cmd}: ${answer.error}`);
  }
  return token;
}

// Forgets the token the window keeps, so the page loaded next starts signed out. A page loaded with
// a token the fake no longer knows would sign itself out and load /home anew, over whatever page a
// test opened meanwhile.
export async function storeSignOut(session) {
  for (const [cmd, args] of [
    ['plugin:store|load', { path: 'auth.json' }],
    ['plugin:store|delete', { path: 'auth.json', key: 'authToken' }],
    ['plugin:store|save', { path: 'auth.json' }],
  ]) {
    const answer = await invokeInPage(session.driver, cmd, args);
    assert.ok(answer.ok, `${cmd}: ${answer.error}`);
  }
}

// A REST call of the test itself to the fake's API as the user of `token`, with a JSON or FormData
// body; answers the parsed answer and fails the test on anything but a 2xx.
export async function apiAs(service, token, method, path, body) {
  const form = body instanceof FormData;
  const response = await fetch(`${service.url}/api${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body && !form ? { 'content-type': 'application/json' } : {}) },
    body: form ? body : body ? JSON.stringify(body) : undefined,
  });
  assert.ok(response.ok, `${method} ${path}: HTTP ${response.status} ${await response.clone().text()}`);
  return response.json();
}

// The helpers below bound to the session that `current()` answers (the one the test file's
// `before` starts, so it is looked up at each call). `waitMs` is the default wait; views that
// commit a text field on its change event want `changeAfterInput`.
export function pageHelpers(current, { waitMs = 15_000, changeAfterInput = false } = {}) {
  const driver = () => current().driver;
  const wait = (what, probe, timeoutMs = waitMs) => waitFor(what, probe, timeoutMs);

  // The trimmed text of the first element with this data-test name, or null when there is none.
  const text = (name) =>
    driver().executeScript(
      `const element = document.querySelector('[data-test="' + arguments[0] + '"]');
      return element ? element.textContent.trim() : null;`,
      name,
    );

  const texts = (name) =>
    driver().executeScript(`return [...document.querySelectorAll('[data-test="' + arguments[0] + '"]')].map((e) => e.textContent.trim());`, name);

  // Clicks the `index`-th element with this data-test name (the first by default) once it shows.
  async function click(name, index = 0) {
    await wait(index ? `the element ${name}[${index}]` : `the element ${name}`, async () => (await texts(name)).length > index);
    await driver().executeScript(`document.querySelectorAll('[data-test="' + arguments[0] + '"]')[arguments[1]].click();`, name, index);
  }

  // Types into the `index`-th field with this data-test name, or ticks it if it is a checkbox.
  async function fill(name, value, index = 0) {
    await wait(`the field ${name}`, async () => (await texts(name)).length > index);
    await driver().executeScript(
      `const field = document.querySelectorAll('[data-test="' + arguments[0] + '"]')[arguments[2]];
      if (field.type === 'checkbox') { field.checked = arguments[1]; field.dispatchEvent(new Event('change')); }
      else {
        field.value = arguments[1];
        field.dispatchEvent(new Event('input'));
        if (arguments[3]) field.dispatchEvent(new Event('change'));
      }`,
      name,
      value,
      index,
      changeAfterInput,
    );
  }

  // Loads the front end afresh at `path`, as a start of the program would.
  async function reloadAt(path) {
    await driver().executeScript("history.replaceState(null, '', arguments[0]);", path);
    await markDocument(driver());
    await driver().refresh();
    await waitForFreshMountedDocument(driver());
  }

  // Moves the router to `path` without a reload, the way the front end's own links do. A move
  // made while another navigation is still settling (the first one after a start) is cancelled
  // and the router puts the address back, so the move is made again until it holds.
  async function goTo(path) {
    const where = path.includes('?') ? 'location.pathname + location.search' : 'location.pathname';
    let movedAt = 0;
    await wait(`the page at ${path}`, async () => {
      if ((await driver().executeScript(`return ${where};`)) === path) return true;
      if (Date.now() - movedAt > 2000) {
        await driver().executeScript("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));", path);
        movedAt = Date.now();
      }
      return false;
    });
  }

  // The names of the file and folder tiles drawn (their data-name).
  const tileNames = () => driver().executeScript(`return [...document.querySelectorAll('[data-test="tile"]')].map((e) => e.dataset.name);`);

  // Opens the context menu of the tile named `name` once it shows, and picks its entry `entry`.
  async function menuOn(name, entry) {
    await wait(`the tile ${name}`, async () => (await tileNames()).includes(name));
    await driver().executeScript(
      `const tile = [...document.querySelectorAll('[data-test="tile"]')].find((e) => e.dataset.name === arguments[0]);
      tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));`,
      name,
    );
    const entryButton = `[...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === arguments[0])`;
    await wait(`the menu entry ${entry}`, () => driver().executeScript(`return !!${entryButton};`, entry));
    await driver().executeScript(`${entryButton}.click();`, entry);
  }

  const signedInAs = (username) => wait(`${username} in the top bar`, async () => (await text('profile-button')) === username);

  // Fills the sign-in form on the screen and sends it.
  async function submitSignIn(username, password) {
    await fill('username', username);
    await fill('password', password);
    await click('submit');
  }

  // The sign-out loads the page anew: the signed-out state counts only on the new page, or a next
  // step could act on the old one just before it goes.
  async function signOut() {
    await driver().executeScript('window.__orvaneBeforeSignOut = true;');
    await click('sign-out');
    await wait('the sign-in button on the new page', async () =>
      (await driver().executeScript('return !window.__orvaneBeforeSignOut && document.readyState === "complete";')) &&
      (await text('sign-in')) !== null,
    );
  }

  // Signs `username` in on the fake and hands the window its token through the page's own token
  // store; the window starts signed in after a reload. Answers the token.
  async function signInWindow(username) {
    const { service } = current();
    const { token } = await serviceCall(service, 'POST', `/__control/accounts/sign-in/${username}`);
    const pageModules = await pageModulesScript({ apiBase: `${service.url}/api` });
    await driver().executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      const orvanePage = (function () { ${pageModules}; return orvanePage; })();
      orvanePage.tokenStore.set(arguments[0]).then(() => done(true), (error) => done(String(error)));`,
      token,
    );
    await reloadAt('/home');
    await signedInAs(username);
    return token;
  }

  // Sizes the program's window and waits until the page has the size.
  async function resizeWindow(width, height) {
    await driver().setWindowRect({ width, height });
    await wait(`a ${width}×${height} page`, () => driver().executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height));
  }

  // The database view's connection form filled for a test server: `server` is the prefix of its
  // variables (ORVANE_PG, ORVANE_MYSQL).
  async function fillDatabaseForm(server = 'ORVANE_PG') {
    await fill('db-host', serverEnv(`${server}_HOST`));
    await fill('db-port', serverEnv(`${server}_PORT`));
    await fill('db-database', serverEnv(`${server}_DB`));
    await fill('db-username', serverEnv(`${server}_USER`));
    await fill('db-password', serverEnv(`${server}_PASSWORD`));
  }

  // The SSH view's connection form filled for the test sshd: `user` signs in with the test key.
  async function fillSshForm(user = serverEnv('ORVANE_SSH_USER')) {
    await fill('ssh-host', serverEnv('ORVANE_SSH_HOST'));
    await fill('ssh-port', serverEnv('ORVANE_SSH_PORT'));
    await fill('ssh-user', user);
    await click('ssh-key-paste');
    await fill('ssh-key-text', readFileSync(serverEnv('ORVANE_SSH_KEY_ED25519'), 'utf8'));
  }

  return {
    waitFor: wait,
    text,
    texts,
    click,
    fill,
    reloadAt,
    goTo,
    signedInAs,
    submitSignIn,
    signOut,
    signInWindow,
    tileNames,
    menuOn,
    fillDatabaseForm,
    fillSshForm,
    resizeWindow,
    serviceCall: (method, path, options) => serviceCall(current().service, method, path, options),
  };
}
