// Shell plug-ins as the page reaches them: every call passes the access authority first.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/session.js';
import { invokeInPage } from './lib/page.js';

let app;

before(async () => {
  app = await launchApp();
});

after(async () => {
  await app?.close();
});

test('a plug-in command outside the capability is refused with the ACL text', async () => {
  for (const key of ['plugin:fs|read_dir', 'plugin:shell|execute', 'plugin:window|close']) {
    const answer = await invokeInPage(app.driver, key, {});
    assert.deepEqual(answer, { ok: false, error: `Command ${key} not allowed by ACL` });
  }
});

test('a granted plug-in command answers', async () => {
  assert.deepEqual(await invokeInPage(app.driver, 'plugin:app|version', {}), { ok: true, value: '0.1.0' });
  assert.deepEqual(await invokeInPage(app.driver, 'plugin:app|name', {}), {
    ok: true,
    value: 'Trevix Orvane Desk',
  });
});

test('a key-value store round-trips through its file', async () => {
  const path = 'settings.json';
  assert.equal((await invokeInPage(app.driver, 'plugin:store|load', { path })).ok, true);
  const set = await invokeInPage(app.driver, 'plugin:store|set', { path, key: 'downloadDir', value: '/x' });
  assert.equal(set.ok, true, set.error);
  assert.equal((await invokeInPage(app.driver, 'plugin:store|save', { path })).ok, true);
  const got = await invokeInPage(app.driver, 'plugin:store|get', { path, key: 'downloadDir' });
  assert.deepEqual(got, { ok: true, value: ['/x', true] });
});

test('a file outside the file-system scope is refused before anything is written', async () => {
  const answer = await invokeInPage(app.driver, 'plugin:fs|read_text_file', { path: '/etc/hostname' });
  assert.deepEqual(answer, { ok: false, error: 'forbidden path: /etc/hostname' });
});
