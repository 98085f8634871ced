// A page process that dies takes nothing with it: the window loads the page again on the view it
// showed, the user still signed in, and says so; a page that dies again soon after shows a plain
// error page whose button brings the page back.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile, readlink } from 'node:fs/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers } from './lib/ui.js';

let session;
// The automation session in use: the driver ends a session when its page process dies, so the
// test attaches a new one to the running program after each kill.
const view = { driver: null };

const { waitFor, text, goTo, fill, click, fillDatabaseForm, fillSshForm, signInWindow } = pageHelpers(() => ({ ...session, driver: view.driver }));

before(async () => {
  session = await launchWithFakeService();
  view.driver = session.driver;
});

after(async () => {
  await session?.close();
});

// pid → [parent pid, name] of every process.
async function processes() {
  const table = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      table.set(Number(entry), [Number(stat.slice(close + 2).split(' ')[1]), stat.slice(stat.indexOf('(') + 1, close)]);
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

const childrenOf = (table, parent, name) =>
  [...table].filter(([, [ppid, comm]]) => ppid === parent && comm.startsWith(name)).map(([pid]) => pid);

async function programPid() {
  const [pid] = childrenOf(await processes(), session.desktop.driverProcess.proc.pid, 'orvane-desk');
  assert.ok(pid, 'the program is not running');
  return pid;
}

// The program's page processes (WebKit names them WebKitWebProcess, cut to 15 characters).
async function pageProcesses() {
  return childrenOf(await processes(), await programPid(), 'WebKitWebProc');
}

async function killPageAndReattach() {
  const pids = await pageProcesses();
  assert.ok(pids.length > 0, 'no page process found');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  view.driver = await session.desktop.attachSession(await programPid());
  return pids;
}

const shown = (name) => view.driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, name);
const path = () => view.driver.executeScript('return location.pathname;');

test('a killed page comes back on its view, signed in, with a notice; killed again at once it shows a reload button', async () => {
  await signInWindow('ayse');
  await goTo('/storage/notes');
  const killed = await killPageAndReattach();

  await waitFor('the notice', async () => (await text('page-recovered'))?.startsWith('Sayfa beklenmedik şekilde kapandı ve yeniden yüklendi.'), 30_000);
  assert.equal(await path(), '/storage/notes');
  await waitFor('ayse in the top bar', async () => (await text('profile-button')) === 'ayse');
  assert.ok((await pageProcesses()).every((pid) => !killed.includes(pid)), 'the old page process is still there');

  await killPageAndReattach();
  await waitFor('the error page', () => shown('page-reload'), 30_000);
  assert.equal(await shown('page-recovered'), false);
  await view.driver.executeScript(`document.querySelector('[data-test="page-reload"]').click();`);

  await waitFor('ayse in the top bar again', async () => (await text('profile-button')) === 'ayse', 30_000);
  assert.equal(await path(), '/storage/notes');
  assert.equal(await shown('page-reload'), false);
});

// Established TCP connections of process `pid` to `port` on this machine.
async function connectionsTo(pid, port) {
  const sockets = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`)) {
    try {
      const inode = /^socket:\[(\d+)\]$/.exec(await readlink(`/proc/${pid}/fd/${fd}`))?.[1];
      if (inode) sockets.add(inode);
    } catch {
      // closed meanwhile
    }
  }
  let count = 0;
  for (const table of ['tcp', 'tcp6']) {
    for (const line of (await readFile(`/proc/${pid}/net/${table}`, 'utf8')).trim().split('\n').slice(1)) {
      const [, , remote, state, , , , , , inode] = line.trim().split(/\s+/);
      if (state === '01' && parseInt(remote.split(':')[1], 16) === Number(port) && sockets.has(inode)) count += 1;
    }
  }
  return count;
}

test('a killed page leaves no session behind: its SSH, Redis and database connections end, the user stays signed in', async () => {
  const servers = { ssh: env('ORVANE_SSH_PORT'), redis: env('ORVANE_REDIS_PORT'), postgres: env('ORVANE_PG_PORT') };
  await signInWindow('ayse');
  await goTo('/server/ssh');
  await fillSshForm();
  await click('ssh-connect');
  await waitFor('the connected terminal', () =>
    view.driver.executeScript(`return document.querySelector('[data-test="ssh-pane"]')?.dataset.status === 'connected';`),
  );
  await goTo('/server/redis');
  await fill('redis-host', '127.0.0.1');
  await fill('redis-port', servers.redis);
  await click('redis-connect');
  await waitFor('the Redis session', async () => (await text('redis-disconnect')) !== null);
  await goTo('/server/database');
  await fillDatabaseForm();
  await click('db-connect');
  await waitFor('the database session', async () => (await text('db-disconnect')) !== null);
  const program = await programPid();
  for (const [server, port] of Object.entries(servers)) assert.ok((await connectionsTo(program, port)) > 0, `no ${server} connection`);

  await killPageAndReattach();
  // Within 30 s of the kill before, the error page stands in for the notice; its button loads the page.
  await waitFor('the page back', async () => (await text('page-recovered')) !== null || (await shown('page-reload')), 30_000);
  if (await shown('page-reload')) await view.driver.executeScript(`document.querySelector('[data-test="page-reload"]').click();`);
  await waitFor('ayse in the top bar', async () => (await text('profile-button')) === 'ayse', 30_000);
  for (const [server, port] of Object.entries(servers)) {
    await waitFor(`no ${server} connection left`, async () => (await connectionsTo(program, port)) === 0, 15_000);
  }
});
