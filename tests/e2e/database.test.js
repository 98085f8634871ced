// The database and Redis views in the real window, against the loopback PostgreSQL and Redis
// servers of scripts/test-servers and the fake online service: a saved profile connected from
// its row, paging, row edits and deletes; a JSON string with a 19-digit integer kept intact, a
// list element removed by position, a rename onto an existing key and the console.
//
// Needs the program built for the fake service (ORVANE_FAKE_PORT) and the servers' variables.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { markDocument, waitForFreshMountedDocument } from './lib/page.js';

const WAIT_MS = 15_000;

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} not set: start scripts/test-servers and source its env file`);
  return value;
}

let session;
let driver;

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

const text = (name) =>
  driver.executeScript(
    `const element = document.querySelector('[data-test="' + arguments[0] + '"]');
    return element ? element.textContent.trim() : null;`,
    name,
  );

const texts = (name) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="' + arguments[0] + '"]')].map((e) => e.textContent.trim());`, name);

// Clicks the n-th element of a data-test name (the first by default).
async function click(name, index = 0) {
  await waitFor(`the element ${name}[${index}]`, async () => (await texts(name)).length > index);
  await driver.executeScript(`document.querySelectorAll('[data-test="' + arguments[0] + '"]')[arguments[1]].click();`, name, index);
}

async function fill(name, value, index = 0) {
  await waitFor(`the field ${name}`, async () => (await texts(name)).length > index);
  await driver.executeScript(
    `const field = document.querySelectorAll('[data-test="' + arguments[0] + '"]')[arguments[2]];
    if (field.type === 'checkbox') { field.checked = arguments[1]; field.dispatchEvent(new Event('change')); }
    else { field.value = arguments[1]; field.dispatchEvent(new Event('input')); field.dispatchEvent(new Event('change')); }`,
    name,
    value,
    index,
  );
}

async function reloadAt(path) {
  await driver.executeScript("history.replaceState(null, '', arguments[0]);", path);
  await markDocument(driver);
  await driver.refresh();
  await waitForFreshMountedDocument(driver);
}

const flashIs = (name, wanted) => waitFor(`the flash "${wanted}"`, async () => (await text(name)) === wanted);

function psql(sql) {
  return execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
    encoding: 'utf8',
  }).trim();
}

function redis(...args) {
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', env('ORVANE_REDIS_PORT'), ...args], { encoding: 'utf8' }).trim();
}

before(async () => {
  // The servers' variables are checked before the window starts.
  for (const name of ['ORVANE_PG_HOST', 'ORVANE_PG_PORT', 'ORVANE_PG_USER', 'ORVANE_PG_PASSWORD', 'ORVANE_PG_DB', 'ORVANE_REDIS_PORT']) env(name);
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
  await reloadAt('/login');
  await fill('username', 'ayse');
  await fill('password', 'parola123');
  await click('submit');
  await waitFor('the signed-in top bar', async () => (await text('profile-button')) === 'ayse');
});

after(async () => {
  await session?.close();
});

describe('database view', () => {
  test('a saved PostgreSQL profile connects; pages, edits and deletes rows', async () => {
    psql(
      'DROP TABLE IF EXISTS e2e_people; CREATE TABLE e2e_people (id bigint PRIMARY KEY, ad text); ' +
        "INSERT INTO e2e_people SELECT 9007199254740993 + g, 'kisi' || g FROM generate_series(1, 250) g;",
    );
    await reloadAt('/server/database');
    await fill('db-host', env('ORVANE_PG_HOST'));
    await fill('db-port', env('ORVANE_PG_PORT'));
    await fill('db-database', env('ORVANE_PG_DB'));
    await fill('db-username', env('ORVANE_PG_USER'));
    await fill('db-password', env('ORVANE_PG_PASSWORD'));
    await fill('db-save-password', true);
    await click('db-save');
    await flashIs('db-flash', 'Bağlantı kaydedildi');
    const [saved] = (await session.fake.state()).connections;
    assert.equal(saved.connectionData.password, env('ORVANE_PG_PASSWORD'));

    await click('saved-row');
    await waitFor('the table list', async () => (await texts('db-table')).includes('e2e_people'));
    await click('db-table', (await texts('db-table')).indexOf('e2e_people'));
    await waitFor('the first page', async () => (await texts('data-row')).length === 100);
    await click('page-next');
    await click('page-next');
    await waitFor('the last page', async () => (await text('pager-text')) === '201–250 / 250');
    assert.equal((await texts('data-row')).length, 50);

    // Every id lies beyond 2^53: an edit must reach exactly the row shown.
    const firstId = await driver.executeScript(`return document.querySelector('[data-test="data-row"] td').textContent.trim();`);
    assert.match(firstId, /^90071992547\d{5}$/);
    await click('edit-row');
    await fill('field-ad', 'değişti');
    await click('row-save');
    await flashIs('db-flash', 'Satır güncellendi');
    assert.equal(psql(`SELECT ad FROM e2e_people WHERE id = ${firstId}`), 'değişti');

    await click('delete-row', 1);
    await click('confirm');
    await flashIs('db-flash', 'Silindi');
    assert.equal(psql('SELECT count(*) FROM e2e_people'), '249');
    await waitFor('the shorter page', async () => (await text('pager-text')) === '201–249 / 249');
    psql('DROP TABLE e2e_people');
    await click('db-disconnect');
  });
});

describe('Redis view', () => {
  test('JSON keeps its big integer, a list element goes by position, rename asks, the console splits quotes', async () => {
    redis('FLUSHDB');
    redis('SET', 'e2e:json', '{"id":1234567890123456789}');
    redis('RPUSH', 'e2e:list', 'a', 'b', 'a');
    redis('SET', 'e2e:taken', 'x');
    await reloadAt('/server/redis');
    await fill('redis-host', '127.0.0.1');
    await fill('redis-port', env('ORVANE_REDIS_PORT'));
    await click('redis-connect');
    await waitFor('the key tree', async () => (await texts('tree-folder')).some((row) => row.startsWith('e2e')));
    await click('tree-folder');
    const openKey = async (key) => {
      await waitFor(`the key ${key}`, async () => (await texts('tree-key')).length >= 3);
      const index = await driver.executeScript(
        `return [...document.querySelectorAll('[data-test="tree-key"]')].findIndex((e) => e.title === arguments[0]);`,
        key,
      );
      await click('tree-key', index);
      await waitFor(`the head of ${key}`, async () => (await text('key-head'))?.includes(key));
    };

    await openKey('e2e:json');
    await waitFor('the JSON editor', async () => (await text('json-editor'))?.includes('1234567890123456789'));
    await click('string-save');
    await flashIs('redis-flash', 'Kaydedildi');
    assert.equal(redis('GET', 'e2e:json'), '{\n  "id": 1234567890123456789\n}');

    await openKey('e2e:list');
    await waitFor('three elements', async () => (await texts('list-row')).length === 3);
    await click('list-remove', 2);
    await waitFor('two elements', async () => (await texts('list-row')).length === 2);
    assert.equal(redis('LRANGE', 'e2e:list', '0', '-1'), 'a\nb');

    await driver.executeScript("window.prompt = () => 'e2e:taken';");
    await click('key-rename');
    await waitFor('the overwrite question', async () => (await text('confirm')) === 'Üzerine yaz');
    assert.equal(redis('EXISTS', 'e2e:list'), '1');
    await click('confirm');
    await flashIs('redis-flash', 'Yeniden adlandırıldı');
    assert.equal(redis('TYPE', 'e2e:taken'), 'list');

    await fill('console-input', `SET "a b" 'c d'`);
    await click('console-run');
    await waitFor('the console answer', async () => (await texts('console-result')).includes('OK'));
    assert.equal(redis('GET', 'a b'), 'c d');
    await click('redis-disconnect');
    redis('FLUSHDB');
  });
});
