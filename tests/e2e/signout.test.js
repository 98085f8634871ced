// Signing out in the real window while the user's calls are still on their way: the service's
// answers to A's requests, and a Redis and a PostgreSQL session A's page is still opening, are held
// until the next user has signed in. Whatever they bring back then, the next user's requests carry only their own
// token, the hubs hold no connection of A, and the back end keeps no session of A.
//
// Needs the program built for the fake service (ORVANE_FAKE_PORT) and the servers' variables.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createConnection, createServer } from 'node:net';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers, storeSignIn } from './lib/ui.js';

const WAIT_MS = 15_000;

let session;
let driver;

const { waitFor, text, texts, click, fill, reloadAt, signOut, submitSignIn, signedInAs, goTo, fillDatabaseForm, fillSshForm, serviceCall, signInWindow } = pageHelpers(() => session, {
  waitMs: WAIT_MS,
  changeAfterInput: true,
});

// Connections of the window to Redis; the asking client itself is not counted.
const redisClients = () =>
  execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', env('ORVANE_REDIS_PORT'), 'CLIENT', 'LIST'], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .filter((line) => line && !/ cmd=client\|list /.test(line)).length;

const postgresSessions = () =>
  Number(
    execFileSync(
      'psql',
      ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc',
        "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()"],
      { env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') }, encoding: 'utf8' },
    ).trim(),
  );

// A way to a server that holds every connection, silent, until released; then it carries each on
// to the real server. A session opening through it is a call on its way for as long as the test
// wants.
function heldServer(port) {
  const waiting = [];
  const open = new Set();
  let released = false;
  const carry = (socket) => {
    const upstream = createConnection({ host: '127.0.0.1', port: Number(port) });
    socket.pipe(upstream).pipe(socket);
    const end = () => {
      socket.destroy();
      upstream.destroy();
      open.delete(socket);
    };
    socket.on('close', end).on('error', end);
    upstream.on('close', end).on('error', end);
  };
  const server = createServer((socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket)).on('error', () => open.delete(socket));
    socket.pause();
    if (released) carry(socket);
    else waiting.push(socket);
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    held: () => waiting.length,
    open: () => open.size,
    release() {
      released = true;
      for (const socket of waiting.splice(0)) if (!socket.destroyed) carry(socket);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

before(async () => {
  for (const name of ['ORVANE_REDIS_PORT', 'ORVANE_PG_HOST', 'ORVANE_PG_PORT']) env(name);
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
});

after(async () => {
  await session?.close();
});

describe('signing out with calls on their way', () => {
  test('nothing the first user started reaches the next one or outlives the sign-out', async () => {
    const { fake } = session;
    const redis = heldServer(env('ORVANE_REDIS_PORT'));
    const postgres = heldServer(env('ORVANE_PG_PORT'));
    const redisBefore = redisClients();
    const postgresBefore = postgresSessions();
    const tokenA = await storeSignIn(session, 'ayse');
    try {
      const redisPort = await redis.listen();
      const postgresPort = await postgres.listen();
      await reloadAt('/server/redis');
      await signedInAs('ayse');
      await waitFor('the window on the hub as ayse', async () => (await fake.hubConnections()).some((c) => c.accessToken === tokenA));

      // A Redis session on its way (the back end waits for the server's first answer)...
      await fill('redis-host', '127.0.0.1');
      await fill('redis-port', String(redisPort));
      await click('redis-connect');
      await waitFor('the Redis connect on its way', async () => redis.held() === 1);
      await goTo('/server/database');
      await fillDatabaseForm();
      await fill('db-port', String(postgresPort));
      await click('db-connect');
      await waitFor('the database connect on its way', async () => postgres.held() === 1);

      // ...and every answer the service owes A held, while A's notes page loads.
      await fake.fail({ path: '/api/*', method: 'GET', token: tokenA, hold: true });
      await goTo('/storage/notes');
      await waitFor('requests of A held', async () => (await fake.heldCount()) > 0);

      await signOut();
      const signedOutAt = Date.now();
      await goTo('/login');
      await submitSignIn('mehmet', 'parola456');
      await signedInAs('mehmet');

      assert.ok((await fake.releaseHeld()) > 0);
      redis.release();
      postgres.release();
      // The back end ends the sessions it was still opening for A as soon as they are open.
      await waitFor('no Redis session of A', async () => redis.open() === 0 && redisClients() === redisBefore);
      await waitFor('no database session of A', async () => postgres.open() === 0 && postgresSessions() === postgresBefore);

      // B works on: the notes page loads again with B's token.
      await goTo('/storage/notes');
      await waitFor('the notes page as mehmet', async () => (await text('notes-view')) !== null);
      await waitFor('a request of mehmet', async () =>
        (await fake.requests()).some((r) => r.at > signedOutAt && r.authorization && r.authorization !== `Bearer ${tokenA}`),
      );
      const afterSignOut = (await fake.requests()).filter((r) => r.at > signedOutAt && r.path.startsWith('/api/'));
      assert.deepEqual(
        afterSignOut.filter((r) => r.authorization === `Bearer ${tokenA}`).map((r) => `${r.method} ${r.path}`),
        [],
      );
      for (const hub of ['notifications', 'watchparty']) {
        assert.deepEqual((await fake.hubConnections(hub)).filter((c) => c.accessToken === tokenA).map((c) => c.id), [], hub);
      }
      assert.equal(await text('redis-disconnect'), null);
    } finally {
      await fake.clearFailures();
      await fake.releaseHeld();
      for (const server of [redis, postgres]) {
        server.release();
        await server.close();
      }
    }
  });
});

describe('a forced sign-out while requests are on their way', () => {
  test('keeps the unsent chat text once and puts it back once, with an SSH session open', async () => {
    const typed = 'yarın 10da buluşalım';
    const chatBox = () => driver.executeScript(`return document.querySelector('[data-test="chat-input"]')?.value ?? null;`);
    // Signed in as the service's sign-in does it, so that "sign out other devices" ends this session.
    await serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
    const tokenA = await signInWindow('ayse');
    await goTo('/server/ssh');
    // The sign-out ends the SSH session first, while the token still counts.
    await fillSshForm();
    await click('ssh-connect');
    await waitFor('the SSH session open', async () =>
      (await driver.executeScript(`return document.querySelector('[data-test="ssh-pane"]')?.dataset.status;`)) === 'connected',
    );
    await click('friends-button');
    await click('friend-row');
    await waitFor('the chat with mehmet', async () => (await text('chat-name')) === 'mehmet');
    await fill('chat-input', typed);

    // "Sign out other devices" on another computer; then the file manager's three loads go out at
    // once and are refused together.
    const { token: elsewhere } = await serviceCall('POST', '/__control/accounts/sign-in/ayse');
    await serviceCall('POST', '/api/auth/sessions/revoke-others', { token: elsewhere });
    const refusedFrom = Date.now();
    // At once, before any other request of the page can be refused first.
    await driver.executeScript(
      "window.__beforeForcedSignOut = true; history.pushState(null, '', '/storage/files'); dispatchEvent(new PopStateEvent('popstate'));",
    );
    await waitFor('the page signed out anew', async () =>
      (await driver.executeScript('return !window.__beforeForcedSignOut && document.readyState === "complete";')) &&
      (await text('sign-in')) !== null,
    );
    const refused = (await session.fake.requests()).filter((r) => r.at >= refusedFrom && r.authorization === `Bearer ${tokenA}`);
    const storageLoads = refused.filter((r) => r.path.startsWith('/api/storage/')).map((r) => r.path);
    assert.ok(storageLoads.length >= 3, `the file manager's loads refused: ${storageLoads.join(', ') || 'none'}`);

    await goTo('/login');
    await submitSignIn('ayse', 'parola123');
    await signedInAs('ayse');
    await waitFor('the kept text offered', async () => (await texts('kept-item')).length > 0);
    assert.deepEqual(await texts('kept-item'), [`Sohbet: mehmet ${typed}`]);
    await click('kept-restore');
    await waitFor('the text back in the chat box, once', async () => (await chatBox()) === typed);
  });
});
