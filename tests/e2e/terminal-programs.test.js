// Full-screen programs in the SSH terminal, with the user's own keys on the real window against the
// loopback sshd of scripts/test-servers: vim asks the terminal who it is and where its cursor
// stands, edits a file and saves it with :wq, and the shell after it draws again; a program that
// asks for mouse reports gets the user's click.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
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

// The window's pixel at the middle of the terminal's cell (1-based), less `inset` of a cell's width
// from its left or right edge when `side` is 'left' or 'right'; `size` is the terminal's
// [rows, columns] as `stty size` reports them.
const cellPoint = (column, row, [height, width], side = 'middle') =>
  driver.executeScript(
    `const box = document.querySelector('[data-test="ssh-pane"] .xterm-screen').getBoundingClientRect();
    const [column, row, width, height, side] = arguments;
    const cell = box.width / width;
    const offset = side === 'left' ? 0.2 : side === 'right' ? 0.8 : 0.5;
    return [Math.round(box.left + (column - 1 + offset) * cell), Math.round(box.top + (row - 0.5) * box.height / height)];`,
    column, row, width, height, side,
  );

// The terminal's [rows, columns], as the shell reads them.
async function terminalSize() {
  const marker = `boyut-${Date.now() % 1000}`;
  await typeKeys(`echo ${marker} $(stty size)\r`);
  await waitForScreen('the terminal size', (rows) => new RegExp(`^${marker} \\d+ \\d+$`, 'm').test(rows));
  return (await screen()).match(new RegExp(`^${marker} (\\d+) (\\d+)$`, 'm')).slice(1).map(Number);
}

// xclip's reading of the desktop clipboard's text.
function clipboardText() {
  return new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-o'], { env: session.desktop.env, stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', reject);
    child.on('close', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// Puts `text` on the desktop clipboard, owned by xclip until another program takes it.
function offerClipboard(text) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { env: session.desktop.env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return child;
}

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
    const size = (await screen()).match(/^(\d+) (\d+)$/m).slice(1).map(Number);
    // A cell far enough right that its column is a byte above 127.
    assert.ok(size[1] >= 100, `a terminal ${size[1]} columns wide`);
    const [column, row] = [100, 2];
    const [x, y] = await cellPoint(column, row, size);
    await keyboard('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
    const report = (button) => [27, 91, 77, 32 + button, 32 + column, 32 + row].join(' ');
    const expected = `${report(0)} ${report(3)}`;
    await waitForScreen(`the program given ${expected}`, (rows) => rows.split('\n').some((line) => line.trim().split(/\s+/).join(' ') === expected));
  });
});

describe('keys users bring from other terminals', () => {
  // The last line of the counting loop drawn on screen, as its number.
  const lastCount = async () => Math.max(0, ...[...(await screen()).matchAll(/^akis-(\d+)$/gm)].map((match) => Number(match[1])));

  test('Ctrl+S holds the output and Ctrl+Q lets it go on, in the pane, with the program running', async () => {
    await openShell();
    await typeKeys('for i in $(seq 1 150); do echo akis-$i; sleep 0.02; done; echo bitti-$((5+5))\r');
    await waitForScreen('the loop counting', (rows) => /^akis-1\d$/m.test(rows));
    await keyboard('key', 'ctrl+s');
    // What was under way when the key arrived is still drawn; after it, nothing comes.
    await sleep(500);
    const held = await lastCount();
    await sleep(1000);
    assert.equal(await lastCount(), held, 'the output went on after Ctrl+S');
    assert.ok(held < 150, `the loop ended before Ctrl+S: ${held}`);
    await keyboard('key', 'ctrl+q');
    await waitForScreen('the loop finished after Ctrl+Q', (rows) => /^bitti-10$/m.test(rows));
    assert.equal(await paneStatus(), 'connected');
  });

  test('Ctrl+Shift+C and Ctrl+Insert copy the selected output; without a selection they send nothing', async () => {
    await openShell();
    // Without a selection the key reaches neither the shell (no ^C) nor anything else: the
    // program reading raw bytes gets the next key only.
    await typeKeys('stty raw -echo; echo ham-$((3*3)); head -c 1 | od -An -tx1; stty sane\r');
    await waitForScreen('the program reading raw bytes', (rows) => /^ham-9/m.test(rows));
    await keyboard('key', 'ctrl+shift+c');
    await typeKeys('x');
    const afterMarker = (rows) => rows.slice(rows.lastIndexOf('ham-9'));
    await waitForScreen('the byte read', (rows) => /\b(78|03)\b/.test(afterMarker(rows)));
    assert.match(afterMarker(await screen()), /\b78\b/, 'the program read the copy key');

    const size = await terminalSize();
    await typeKeys('echo kopya-$((6*7))\r');
    await waitForScreen('the text to copy', (rows) => /^kopya-42$/m.test(rows));
    const row = (await screen()).split('\n').indexOf('kopya-42') + 1;
    const from = await cellPoint(1, row, size, 'left');
    const to = await cellPoint(8, row, size, 'right');
    await keyboard('mousemove', '--window', '%window', ...from.map(String), 'mousedown', '1', 'sleep', '0.1',
      'mousemove', '--window', '%window', ...to.map(String), 'sleep', '0.1', 'mouseup', '1');
    for (const key of ['ctrl+shift+c', 'ctrl+Insert']) {
      const other = offerClipboard(`başka-${key}`);
      try {
        await waitFor('the other text on the clipboard', async () => (await clipboardText()) === `başka-${key}`, WAIT_MS);
        await keyboard('key', key);
        await waitFor(`the selection copied by ${key}`, async () => (await clipboardText()) === 'kopya-42', WAIT_MS);
      } finally {
        other.kill();
      }
    }
    // Neither key reached the shell as an interrupt.
    await typeKeys('echo sonra-$((1+2))\r');
    await waitForScreen('the shell after the copies', (rows) => /^sonra-3$/m.test(rows));
    assert.doesNotMatch(await screen(), /\^C/);
  });

  test('emoji take two cells each, where the program on the server counts them', async () => {
    await openShell();
    // The terminal reports where its cursor stands after the emoji (column 1 + their cells).
    await typeKeys("stty -echo; printf 'x\\360\\237\\230\\200\\360\\237\\216\\211\\360\\237\\221\\215\\360\\237\\217\\275\\033[6n'; read -rsdR at; stty echo; echo; echo sutun-${at#*;}\r");
    await waitForScreen('the cursor column reported', (rows) => /^sutun-\d+$/m.test(rows));
    // x, then 😀 🎉 👍 🏽 of two cells each: the cursor stands on column 10.
    assert.match(await screen(), /^sutun-10$/m);
  });
});
