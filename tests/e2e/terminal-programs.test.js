// Full-screen programs in the SSH terminal, with the user's own keys on the real window against the
// loopback sshd of scripts/test-servers: vim asks the terminal who it is and where its cursor
// stands, edits a file and saves it with :wq, and the shell after it draws again; a program that
// asks for mouse reports gets the user's click.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers } from './lib/ui.js';
import { onWindow } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';
const WAIT_MS = 20_000;

let session;
let driver;

const { waitFor, click, reloadAt, signInWindow, fillSshForm } = pageHelpers(() => session, { waitMs: WAIT_MS, changeAfterInput: true });
const keyboard = (...args) => onWindow(session.desktop.display, TITLE, ...args);
const typeKeys = (text) => keyboard('type', '--delay', '15', text);

// The rows the first pane's terminal draws, as text.
const screen = () =>
  driver.executeScript(
    `const rows = document.querySelector('[data-test="ssh-pane"] .xterm-rows');
    return rows ? [...rows.children].map((row) => row.textContent.trimEnd()).join('\\n') : '';`,
  );

// Waits until the drawn screen satisfies `shows`; a timeout names the rows drawn last.
const waitForScreen = (what, shows) =>
  waitFor(
    what,
    async () => {
      const rows = await screen();
      if (shows(rows)) return true;
      throw new Error(rows.split('\n').filter((row) => row.trim()).join(' | '));
    },
    WAIT_MS,
  );

const paneStatus = () => driver.executeScript(`return document.querySelector('[data-test="ssh-pane"]')?.dataset.status ?? null;`);

async function openShell() {
  await reloadAt('/server/ssh');
  await fillSshForm();
  await click('ssh-connect');
  await waitFor('the connected pane', async () => (await paneStatus()) === 'connected', WAIT_MS);
  // The terminal's own text box takes the keys, as after a click into the pane.
  await driver.executeScript(`document.querySelector('[data-test="ssh-pane"] textarea').focus();`);
  await typeKeys('echo hazir-$((20+3))\r');
  await waitForScreen('the shell answering', (rows) => rows.includes('hazir-23'));
}

before(async () => {
  for (const name of ['ORVANE_SSH_HOST', 'ORVANE_SSH_PORT', 'ORVANE_SSH_USER', 'ORVANE_SSH_HOME', 'ORVANE_SSH_KEY_ED25519']) env(name);
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
  await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

describe('full-screen programs in the terminal', () => {
  test('vim opens a file, takes text, saves with :wq, and the shell draws again after it', async () => {
    const name = `e2e-vim-${randomUUID().slice(0, 8)}.txt`;
    const file = join(env('ORVANE_SSH_HOME'), name);
    rmSync(file, { force: true });
    try {
      await openShell();
      await typeKeys(`vim ${name}\r`);
      await waitForScreen('vim showing the new file', (rows) => rows.includes(`"${name}" [New]`));
      await typeKeys('imerhaba vim');
      await waitForScreen("the typed text on vim's screen", (rows) => rows.split('\n')[0] === 'merhaba vim');
      await keyboard('key', 'Escape');
      await typeKeys(':wq\r');
      await waitFor('the file written', async () => existsSync(file) && readFileSync(file, 'utf8') === 'merhaba vim\n', WAIT_MS);
      // Back in the shell, what it prints is drawn, below the command that started vim.
      await typeKeys('echo geri-$((40+2))\r');
      await waitForScreen('the shell drawn after vim', (rows) => rows.includes('geri-42'));
      const rows = (await screen()).split('\n');
      assert.ok(rows.some((row) => row.endsWith(`vim ${name}`)), `the command line before vim: ${rows.join(' | ')}`);
      assert.ok(!rows.some((row) => /^~\s*$/.test(row)), `vim's screen is gone: ${rows.join(' | ')}`);
    } finally {
      rmSync(file, { force: true });
    }
  });

  test('a click reaches a program that asks for mouse reports in the default encoding, its bytes raw', async () => {
    await openShell();
    // The program reads exactly a press and a release report and shows their bytes in decimal.
    await typeKeys(
      "stty size; stty -echo -icanon; printf '\\e[?1000h'; echo klik-$((1+1)); head -c 12 | od -An -tu1; printf '\\e[?1000l'; stty sane\r",
    );
    await waitForScreen('the terminal reporting clicks', (rows) => /^klik-2$/m.test(rows));
    const [height, width] = (await screen()).match(/^(\d+) (\d+)$/m).slice(1).map(Number);
    // A cell far enough right that its column is a byte above 127.
    assert.ok(width >= 100, `a terminal ${width} columns wide`);
    const [column, row] = [100, 2];
    const [x, y] = await driver.executeScript(
      `const box = document.querySelector('[data-test="ssh-pane"] .xterm-screen').getBoundingClientRect();
      return [Math.round(box.left + (arguments[0] - 0.5) * box.width / arguments[2]), Math.round(box.top + (arguments[1] - 0.5) * box.height / arguments[3])];`,
      column, row, width, height,
    );
    await keyboard('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
    const report = (button) => [27, 91, 77, 32 + button, 32 + column, 32 + row].join(' ');
    const expected = `${report(0)} ${report(3)}`;
    await waitForScreen(`the program given ${expected}`, (rows) => rows.split('\n').some((line) => line.trim().split(/\s+/).join(' ') === expected));
  });
});
