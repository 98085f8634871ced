// The shell as a user gets it: one window showing the front end from the app's own scheme,
// the page's IPC channel to the back end, and history routing that survives a reload.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/session.js';
import { describeDocument, invokeInPage, markDocument, waitForFreshMountedDocument } from './lib/page.js';
import { windowNamed } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';
const DEEP_ROUTE = 'orvane://localhost/storage/sync';

let app;
let driver;

before(async () => {
  app = await launchApp();
  driver = app.driver;
});

after(async () => {
  await app?.close();
});

describe('main window', () => {
  test(`is titled "${TITLE}" and gives the page 1280x800`, async () => {
    const window = await windowNamed(app.display, TITLE);
    assert.ok(window, `no X window named "${TITLE}"`);
    assert.ok(window.viewable, 'the window is not shown');
    assert.equal(await driver.title(), TITLE);

    const inner = await driver.executeScript('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(inner, [1280, 800]);
    const rect = await driver.windowRect();
    assert.ok(rect.width >= 1280 && rect.height >= 800, `window rect ${JSON.stringify(rect)} is smaller than its page`);
  });

  test('cannot be made smaller than 360x600', async () => {
    try {
      for (const tooSmall of [{ width: 200, height: 200 }, { width: 1000, height: 300 }, { width: 300, height: 700 }]) {
        const rect = await driver.setWindowRect(tooSmall);
        assert.ok(
          rect.width >= 360 && rect.height >= 600,
          `asked for ${tooSmall.width}x${tooSmall.height}, got ${rect.width}x${rect.height}`,
        );
      }
    } finally {
      await driver.setWindowRect({ width: 1280, height: 800 });
    }
  });

  test('shows the entry page from orvane://localhost with the front end mounted', async () => {
    // The session drives the page the program loaded itself: nothing navigated before this.
    assert.match(await driver.url(), /^orvane:\/\/localhost\//);
    const page = await describeDocument(driver);
    assert.equal(page.requested, 'orvane://localhost/');
    assert.ok(page.hasMount, 'the page has no #app element');
    assert.ok(page.vueMounted, 'the front end did not mount into #app');
  });
});

describe('IPC from the page', () => {
  test('the injected handle is frozen and cannot be replaced', async () => {
    const handle = await driver.executeScript(`
      const handle = window.__ORVANE_IPC__;
      const key = handle.key;
      try { window.__ORVANE_IPC__ = { key: 'forged' }; } catch {}
      try { handle.key = 'forged'; } catch {}
      const result = {
        keyType: typeof key,
        keyLength: String(key).length,
        sameObject: window.__ORVANE_IPC__ === handle,
        frozen: Object.isFrozen(handle),
        keyKept: handle.key === key,
      };
      // Undo whatever got through, so that the other tests still talk with the real key.
      try { window.__ORVANE_IPC__ = handle; handle.key = key; } catch {}
      return result;`);
    const { keyType, keyLength, ...protections } = handle;
    assert.equal(keyType, 'string');
    assert.ok(keyLength > 0, 'the IPC key is empty');
    assert.deepEqual(protections, { sameObject: true, frozen: true, keyKept: true });
  });

  test('app_platform answers the Linux platform', async () => {
    const answer = await invokeInPage(driver, 'app_platform');
    assert.equal(answer.ok, true, `app_platform failed: ${answer.error}`);
    assert.match(answer.value, /^linux-/);
  });

  test('an unknown command fails with its name in the error text', async () => {
    const answer = await invokeInPage(driver, 'nope');
    assert.deepEqual(answer, { ok: false, error: 'Command nope not found' });
  });

  test('an argument key given twice is refused before the command runs', async () => {
    const answer = await driver.executeAsyncScript(`
      const done = arguments[0];
      fetch('orvane://localhost/ipc/upload_send', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Orvane-Key': window.__ORVANE_IPC__.key },
        body: '{"args":{"id":"a","url":"http://127.0.0.1:9/x","id":"b"}}',
      }).then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done(String(e)));`);
    assert.deepEqual(answer, {
      status: 400,
      body: 'invalid args `args` for command `upload_send`: duplicate field `id`',
    });
  });

  test('a call without the page key is refused', async () => {
    for (const key of ['', 'forged-key']) {
      const answer = await invokeInPage(driver, 'app_platform', {}, { key });
      assert.equal(answer.ok, false, `a call with key ${JSON.stringify(key)} was answered: ${JSON.stringify(answer)}`);
    }
  });
});

describe('history routing', () => {
  test('navigating to a deep route loads the entry page', async () => {
    await markDocument(driver);
    await driver.executeScript('location.href = arguments[0];', DEEP_ROUTE);
    const page = await waitForFreshMountedDocument(driver);
    assert.equal(page.requested, DEEP_ROUTE);
    assert.match(page.href, /^orvane:\/\/localhost\//);
  });

  test('reloading at a deep route loads the entry page', async () => {
    // The router may have moved off the deep route; put it back so the reload requests it.
    await driver.executeScript("history.replaceState(null, '', arguments[0]);", DEEP_ROUTE);
    await markDocument(driver);
    await driver.refresh();
    const page = await waitForFreshMountedDocument(driver);
    assert.equal(page.requested, DEEP_ROUTE);
  });
});
