// The Redis view's console in the real window against the loopback Redis of scripts/test-servers:
// a transaction or a database the user opens in the console is the console's own, so the key list,
// the opened key and a value saved from the editor meanwhile are the view's as always.
//
// Needs the program built for the fake service (ORVANE_FAKE_PORT) and the servers' variables.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers, storeSignIn } from './lib/ui.js';

const WAIT_MS = 15_000;
// A database of its own, so nothing else on the server is listed or changed.
const DB = '9';

let session;
let driver;

const page = pageHelpers(() => session, { waitMs: WAIT_MS, changeAfterInput: true });
const { text, texts, click, fill, reloadAt, waitFor } = page;

function redis(...args) {
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', env('ORVANE_REDIS_PORT'), '-n', DB, ...args], { encoding: 'utf8' }).trim();
}

before(async () => {
  env('ORVANE_REDIS_PORT');
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
  await storeSignIn(session, 'ayse');
});

after(async () => {
  await session?.close();
});

test('a transaction and a database chosen in the console leave the view its own keys, reads and saves', async () => {
  redis('FLUSHDB');
  redis('SET', 'e2e:a', 'ilk');
  redis('SET', 'e2e:b', 'x');
  redis('RPUSH', 'e2e:c', 'y');
  await reloadAt('/server/redis');
  await fill('redis-host', '127.0.0.1');
  await fill('redis-port', env('ORVANE_REDIS_PORT'));
  await fill('redis-db', DB);
  await click('redis-connect');
  const everyKey = () => waitFor('every key listed', async () => (await text('redis-key-count')) === 'Anahtarlar (3)');
  await everyKey();

  const consoleRun = async (command, answer) => {
    const before = (await texts('console-result')).length;
    await fill('console-input', command);
    await click('console-run');
    await waitFor(`the answer to ${command}`, async () => {
      const results = await texts('console-result');
      return results.length > before && results[results.length - 1] === answer;
    });
  };
  await consoleRun('MULTI', 'OK');

  // The view scans, opens and saves as if no transaction were open.
  await click('redis-scan');
  await everyKey();
  await click('tree-folder');
  await waitFor('the keys under e2e', async () => (await texts('tree-key')).length === 3);
  const index = await driver.executeScript(
    `return [...document.querySelectorAll('[data-test="tree-key"]')].findIndex((e) => e.title === 'e2e:a');`,
  );
  await click('tree-key', index);
  await waitFor('the opened key', async () => (await text('key-head'))?.includes('e2e:a') && (await text('key-head'))?.includes('string'));
  await fill('string-text', 'editörden');
  await click('string-save');
  await waitFor('the save', async () => (await text('redis-flash')) === 'Kaydedildi');
  assert.equal(redis('GET', 'e2e:a'), 'editörden');

  await consoleRun('SET e2e:a konsoldan', 'QUEUED');
  await consoleRun('DISCARD', 'OK');
  assert.equal(redis('GET', 'e2e:a'), 'editörden');
  await click('redis-scan');
  await everyKey();

  // Another database chosen in the console is the console's alone.
  await consoleRun('SELECT 0', 'OK');
  await consoleRun('EXISTS e2e:b', '0');
  await click('redis-scan');
  await everyKey();
  await click('redis-disconnect');
  redis('FLUSHDB');
});
