// Floods of output in the SSH terminal, with the user's own keys on the real window against the
// loopback sshd of scripts/test-servers: a big output is drawn to its end in two panes at once, Ctrl+C
// into a flood brings the prompt back (twice in a row, in two panes, after the view was hidden
// while it flooded), and a pane closed while its shell floods ends its session.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers } from './lib/ui.js';
import { onWindow } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';
const WAIT_MS = 60_000;
const PROMPT = 'ISTEM>';

let session;
let driver;

const { waitFor, click, reloadAt, goTo, signInWindow, fillSshForm } = pageHelpers(() => session, { waitMs: WAIT_MS, changeAfterInput: true });
const keyboard = (...args) => onWindow(session.desktop.display, TITLE, ...args);

// The rows pane `pane` draws, as text, without the empty ones at the end.
const screen = (pane) =>
  driver.executeScript(
    `const rows = document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]]?.querySelector('.xterm-rows');
    return rows ? [...rows.children].map((row) => row.textContent.trimEnd()).join('\\n').trimEnd() : '';`,
    pane,
  );
// Waits until pane `pane`'s rows satisfy `shows`; a timeout names the last rows drawn.
const waitForRows = (pane, what, shows) =>
  waitFor(what, async () => {
    const rows = (await screen(pane)).split('\n');
    if (shows(rows)) return true;
    throw new Error(rows.slice(-6).join(' | '));
  });
const paneCount = () => driver.executeScript(`return document.querySelectorAll('[data-test="ssh-pane"]').length;`);
const status = (pane) =>
  driver.executeScript(`return document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]]?.dataset.status ?? null;`, pane);
const sshJobCount = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="job-chip"]')]
      .filter((chip) => (chip.querySelector('button')?.getAttribute('aria-label') ?? '').includes('SSH:'))
      .reduce((sum, chip) => sum + Number(chip.querySelector('[data-test="job-count"]')?.textContent ?? 1), 0);`,
  );

// Real keys into pane `pane`: its terminal takes them, as after a click into it.
async function keysTo(pane, ...args) {
  await driver.executeScript(`document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]].querySelector('textarea').focus();`, pane);
  await keyboard(...args);
}

// Connects the active (empty) pane `pane` from the form, filled by the first call and kept, and
// sets its prompt.
async function connectPane(pane) {
  if (pane === 0) await fillSshForm();
  await click('ssh-connect');
  await waitFor(`pane ${pane} connected`, async () => (await status(pane)) === 'connected');
  await keysTo(pane, 'type', '--delay', '10', `PS1='IS''TEM> '\r`);
  await waitForRows(pane, `the prompt in pane ${pane}`, (rows) => rows.at(-1) === PROMPT);
}

// Starts an endless flood in pane `pane` and waits until it fills the screen.
async function flood(pane) {
  await keysTo(pane, 'type', '--delay', '0', `yes sel-${pane}\r`);
  await waitForRows(pane, `the flood in pane ${pane}`, (rows) => rows.at(-1) === `sel-${pane}`);
}

async function interrupt(pane) {
  await keysTo(pane, 'key', 'ctrl+c');
  await waitForRows(pane, `the prompt in pane ${pane} after Ctrl+C`, (rows) => rows.at(-1) === PROMPT);
}

before(async () => {
  for (const name of ['ORVANE_SSH_HOST', 'ORVANE_SSH_PORT', 'ORVANE_SSH_USER', 'ORVANE_SSH_KEY_ED25519']) env(name);
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
  await signInWindow('ayse');
  await reloadAt('/server/ssh');
  await connectPane(0);
  await click('pane-split-row');
  await waitFor('the second pane', async () => (await paneCount()) === 2);
  await connectPane(1);
});

after(async () => {
  await session?.close();
});

describe('floods of output in the terminal', () => {
  test('a big output is drawn to its end in two panes flooding at once', async () => {
    // Each pane's own count of lines, then its own end line: output and what was drawn are counted
    // per session, so neither pane waits on the other's drawing.
    for (const pane of [0, 1]) {
      await keysTo(pane, 'type', '--delay', '0', `seq 1 400000; echo son-${pane}-$((40*10))\r`);
      // The keys reach the page after xdotool has sent them: the next pane takes the focus only
      // once this one's output has begun.
      await waitForRows(pane, `the output begun in pane ${pane}`, (rows) => /^\d+$/.test(rows.at(-1)) || rows.includes(`son-${pane}-400`));
    }
    for (const pane of [0, 1]) {
      await waitForRows(pane, `the end of the output in pane ${pane}`, (rows) => rows.at(-1) === PROMPT && rows.includes(`son-${pane}-400`));
      const rows = (await screen(pane)).split('\n');
      const end = rows.indexOf(`son-${pane}-400`);
      assert.deepEqual(rows.slice(end - 3, end), ['399998', '399999', '400000'], `pane ${pane}: ${rows.slice(-8).join(' | ')}`);
    }
  });

  test('Ctrl+C into a flood brings the prompt back, twice in a row and in two panes flooding at once', async () => {
    for (let round = 0; round < 2; round++) {
      await flood(0);
      await interrupt(0);
    }
    await flood(0);
    await flood(1);
    await interrupt(1);
    await interrupt(0);
    // The shells answer at once afterwards: nothing of the floods is still queued before them.
    for (const pane of [0, 1]) {
      await keysTo(pane, 'type', '--delay', '10', `echo sonra-${pane}-$((6*7))\r`);
      await waitForRows(pane, `pane ${pane} answering`, (rows) => rows.includes(`sonra-${pane}-42`));
    }
  });

  test('a flood goes on while the view is hidden, and Ctrl+C stops it once it shows again', async () => {
    await flood(0);
    await goTo('/home');
    await sleep(2000);
    await goTo('/server/ssh');
    await waitForRows(0, 'the flood drawn again', (rows) => rows.at(-1) === 'sel-0');
    await interrupt(0);
  });

  test('a pane closed while its shell floods ends its session; a new pane connects and answers', async () => {
    await flood(1);
    assert.equal(await sshJobCount(), 2);
    await driver.executeScript(`document.querySelectorAll('[data-test="ssh-pane"]')[1].querySelector('[data-test="pane-close"]').click();`);
    await waitFor('the closed pane gone with its job', async () => (await paneCount()) === 1 && (await sshJobCount()) === 1);
    await click('pane-split-row');
    await waitFor('a new pane', async () => (await paneCount()) === 2);
    await connectPane(1);
    await keysTo(1, 'type', '--delay', '10', 'echo yeni-$((5*5))\r');
    await waitForRows(1, 'the new pane answering', (rows) => rows.includes('yeni-25'));
  });
});
