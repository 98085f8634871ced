// The program on the desktop: its tray icon, what closing the window does, one instance per
// session (a second launch and its trevix: links go to the running one) and the ways to quit.
// A stand-in desktop (lib/fake-desktop.js) plays the tray host, the notification server and the
// window manager's close button.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, appBinary } from './lib/session.js';
import { FakeDesktop } from './lib/fake-desktop.js';
import { invokeInPage } from './lib/page.js';
import { windowNamed } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';
const APP_ID = 'com.trevix.orvanedesk';
const run = promisify(execFile);
const CLOSE_HINT = {
  app: TITLE,
  summary: 'Trevix arka planda çalışıyor',
  body: 'Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen kapatmak için simge menüsünden Çıkış.',
};
const WAIT_MS = 10_000;
// Long enough for a notification or a window change that should not happen to show up.
const SETTLE_MS = 1_000;

async function waitFor(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${WAIT_MS} ms`);
    await sleep(100);
  }
}

const shown = async (display) => (await windowNamed(display, TITLE))?.viewable === true;
const waitShown = (display) => waitFor('the window shows', () => shown(display));
const waitHidden = (display) => waitFor('the window hides', async () => !(await shown(display)));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Starts the program directly (not through the driver); answers the process and its end.
function launch(env, args = []) {
  const proc = spawn(appBinary(), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => (errors += chunk));
  const ended = new Promise((resolveEnd) => proc.once('close', (code, signal) => resolveEnd({ code, signal })));
  const end = async () => {
    const timeout = sleep(WAIT_MS).then(() => {
      throw new Error(`the program did not end within ${WAIT_MS} ms\n${errors}`);
    });
    return Promise.race([ended, timeout]);
  };
  return { proc, end, errors: () => errors };
}

describe('window and tray', () => {
  let desktop;
  let driver;
  let fake;
  let pid;

  before(async () => {
    desktop = await Desktop.start();
    driver = await desktop.openSession();
    // The tray host comes after the program: it must notice the watcher appearing and register.
    fake = await FakeDesktop.start(desktop.env);
    pid = await fake.trayOwnerPid();
    await waitShown(desktop.display);
  });

  after(async () => {
    await fake?.stop();
    await desktop?.close();
  });

  test('a left click on the tray icon hides the window in front and brings a hidden one back', async () => {
    await fake.command('activate');
    await waitHidden(desktop.display);
    await fake.command('activate');
    await waitShown(desktop.display);
    assert.deepEqual(fake.notifications(), [], 'hiding from the tray must not show the close hint');
  });

  test('closing hides the window, and only the first close shows the hint', async () => {
    await fake.command(`close ${TITLE}`);
    await waitHidden(desktop.display);
    await waitFor('the close hint', () => fake.notifications().length === 1);
    assert.deepEqual(fake.notifications(), [CLOSE_HINT]);

    await fake.command('activate');
    await waitShown(desktop.display);
    await fake.command(`close ${TITLE}`);
    await waitHidden(desktop.display);
    await sleep(SETTLE_MS);
    assert.equal(fake.notifications().length, 1, 'the hint was shown again');
    assert.ok(alive(pid), 'closing ended the program');
  });

  test('a second launch brings the running window forward and ends with status 0', async () => {
    assert.equal(await shown(desktop.display), false, 'the window should still be hidden');
    const second = launch(desktop.env);
    assert.deepEqual(await second.end(), { code: 0, signal: null }, second.errors());
    await waitShown(desktop.display);
  });

  test('a trevix: link of a second launch reaches the page', async () => {
    await driver.executeScript(`
      window.__e2eLinks = [];
      window.addEventListener('orvane:event', (e) => {
        if (e.detail.event === 'deep-link://new-url') window.__e2eLinks.push(e.detail.payload);
      });`);
    const link = 'trevix://share/abc123';
    const second = launch(desktop.env, ['--unused-flag', link]);
    assert.deepEqual(await second.end(), { code: 0, signal: null }, second.errors());

    const received = await waitFor('the link on the page', async () => {
      const links = await driver.executeScript('return window.__e2eLinks;');
      return links.length > 0 && links;
    });
    assert.deepEqual(received, [[link]]);
    assert.deepEqual(await invokeInPage(driver, 'plugin:deep-link|get_current'), { ok: true, value: [link] });
  });

  test('once the tray host is gone, closing no longer hides the window', async () => {
    await fake.stop();
    fake = await FakeDesktop.start(desktop.env, { tray: false });
    await sleep(SETTLE_MS); // the program sees the watcher leave the bus
    await fake.command(`close ${TITLE}`);
    await sleep(SETTLE_MS);
    assert.equal(await shown(desktop.display), true, 'the window was hidden with no tray to bring it back');
  });

  test('app_quit ends the program', async () => {
    await invokeInPage(driver, 'app_quit').catch(() => {});
    await waitFor('the program ends', () => !alive(pid));
  });
});

describe('without a tray host', () => {
  let desktop;
  let fake;
  let app;

  before(async () => {
    desktop = await Desktop.start();
    fake = await FakeDesktop.start(desktop.env, { tray: false });
    app = launch(desktop.env);
    await waitShown(desktop.display);
  });

  after(async () => {
    app?.proc.kill('SIGKILL');
    await fake?.stop();
    await desktop?.close();
  });

  test('closing keeps the window reachable instead of hiding it, without a hint', async () => {
    await fake.command(`close ${TITLE}`);
    await sleep(SETTLE_MS);
    assert.equal(await shown(desktop.display), true, 'the window was hidden with no tray to bring it back');
    assert.deepEqual(fake.notifications(), []);
  });

  test('SIGTERM ends the program with status 0', async () => {
    app.proc.kill('SIGTERM');
    assert.deepEqual(await app.end(), { code: 0, signal: null }, app.errors());
  });
});

describe('quitting', () => {
  let desktop;
  let fake;

  before(async () => {
    desktop = await Desktop.start();
    fake = await FakeDesktop.start(desktop.env);
  });

  after(async () => {
    await fake?.stop();
    await desktop?.close();
  });

  // The application menu's Quit, as a desktop's dock or menu calls it: the application's "quit"
  // action over the session bus.
  const applicationQuit = () =>
    run('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', `/${APP_ID.replaceAll('.', '/')}`,
      '--method', 'org.gtk.Actions.Activate', 'quit', '[]', '{}'], { env: desktop.env });

  // Starts the program and waits until its window and tray show; answers it.
  async function launchShown() {
    const from = fake.messages.length;
    const app = launch(desktop.env);
    await fake.trayOwnerPid(from);
    await waitShown(desktop.display);
    return app;
  }

  for (const [way, quit] of [
    ['the tray menu item "Çıkış"', () => fake.command('menu Çıkış')],
    ["the application menu's Quit", applicationQuit],
  ]) {
    test(`${way} ends the program with status 0`, async () => {
      const app = await launchShown();
      try {
        await quit();
        assert.deepEqual(await app.end(), { code: 0, signal: null }, app.errors());
      } finally {
        app.proc.kill('SIGKILL');
      }
    });
  }

  test('Ctrl+Q is no quit key: the program and its window stay', async () => {
    const app = await launchShown();
    try {
      await fake.command(`ctrl-q ${TITLE}`);
      await sleep(SETTLE_MS);
      assert.ok(alive(app.proc.pid), `the program ended: ${app.errors()}`);
      assert.equal(await shown(desktop.display), true);
    } finally {
      app.proc.kill('SIGKILL');
    }
  });
});
