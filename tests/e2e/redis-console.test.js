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
  return redisIn(DB, ...args);
}
function redisIn(db, ...args) {
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', env('ORVANE_REDIS_PORT'), '-n', db, ...args], { encoding: 'utf8' }).trim();
}

// Runs a command in the console and waits for its answer; `answer` is the text expected, or
// nothing to take whatever comes. Answers the text shown.
async function consoleRun(command, answer) {
  const before = (await texts('console-result')).length;
  await fill('console-input', command);
  await click('console-run');
  let shown;
  await waitFor(`the answer to ${command}`, async () => {
    const results = await texts('console-result');
    shown = results[results.length - 1];
    return results.length > before && (answer === undefined || shown === answer);
  });
  return shown;
}

async function connectTo(db) {
  await reloadAt('/server/redis');
  await fill('redis-host', '127.0.0.1');
  await fill('redis-port', env('ORVANE_REDIS_PORT'));
  await fill('redis-db', db);
  await click('redis-connect');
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
  await connectTo(DB);
  const everyKey = () => waitFor('every key listed', async () => (await text('redis-key-count')) === 'Anahtarlar (3)');
  await everyKey();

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

test('after the server closes the console\'s connection the console is in the database the user chose, a lost transaction is said, and a disconnect ends a running read', async () => {
  const CHOSEN = '10';
  redis('FLUSHDB');
  redisIn(CHOSEN, 'FLUSHDB');
  await connectTo(DB);
  await waitFor('the session', async () => (await text('redis-key-count')) === 'Anahtarlar (0)');
  await consoleRun(`SELECT ${CHOSEN}`, 'OK');
  // Earlier answers fill the history, so the one that matters is below them.
  for (let i = 0; i < 12; i += 1) await consoleRun(`PING ${i}`, String(i));

  redis('CLIENT', 'KILL', 'ID', await consoleRun('CLIENT ID'));
  await consoleRun('SET e2e:chosen x', 'OK');
  assert.equal(redisIn(CHOSEN, 'EXISTS', 'e2e:chosen'), '1');
  assert.equal(redis('EXISTS', 'e2e:chosen'), '0');

  const id = await consoleRun('CLIENT ID');
  await consoleRun('MULTI', 'OK');
  await consoleRun('SET e2e:queued x', 'QUEUED');
  redis('CLIENT', 'KILL', 'ID', id);
  const lost = `Bağlantı yenilendi, veritabanı ${CHOSEN}: MULTI ile açılan işlem düştü (kuyruktaki komutlar çalıştırılmadı). Bu komut gönderilmedi.`;
  await consoleRun('SET e2e:after x', lost);
  const shown = await driver.executeScript(`
    const box = document.querySelector('[data-test="console-history"]').getBoundingClientRect();
    const results = document.querySelectorAll('[data-test="console-result"]');
    const last = results[results.length - 1];
    const at = last.getBoundingClientRect();
    return { error: last.classList.contains('rd__error'), inSight: at.top >= box.top - 1 && at.bottom <= box.bottom + 1 };`);
  assert.deepEqual(shown, { error: true, inSight: true });
  assert.equal(redisIn(CHOSEN, 'EXISTS', 'e2e:queued', 'e2e:after'), '0');
  await consoleRun('EXISTS e2e:chosen', '1');

  // A read still waiting when the user disconnects ends with the session.
  await fill('console-input', 'BLPOP e2e:jobs 30');
  await click('console-run');
  const reading = () => redis('CLIENT', 'LIST').split('\n').some((line) => line.includes('cmd=blpop'));
  await waitFor('the read on the server', async () => reading());
  await click('redis-disconnect');
  await waitFor('the read ended on the server', async () => !reading());
  redisIn(CHOSEN, 'RPUSH', 'e2e:jobs', 'job-1');
  assert.equal(redisIn(CHOSEN, 'LLEN', 'e2e:jobs'), '1');
  redis('FLUSHDB');
  redisIn(CHOSEN, 'FLUSHDB');
});
