// A page process that dies takes nothing with it: the window loads the page again on the view it
// showed, the user still signed in, and says so; a page that dies again soon after shows a plain
// error page whose button brings the page back.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers } from './lib/ui.js';

let session;
// The automation session in use: the driver ends a session when its page process dies, so the
// test attaches a new one to the running program after each kill.
const view = { driver: null };

const { waitFor, text, goTo, signInWindow } = pageHelpers(() => ({ ...session, driver: view.driver }));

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
