// The SSH view in the real window against the loopback sshd of scripts/test-servers, signed in to
// the fake online service, authenticating with the test user's key pasted into the form: a shell
// echoes, a saved profile opens a second pane whose `exit` ends its job; a middle click pastes the
// text selected last, as every X terminal does, not the clipboard; the SFTP panel follows the
// shell, downloads into the throwaway home and makes, renames and removes a folder; a wrong user
// name ends in the red authentication line without a job.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers } from './lib/ui.js';
import { offerOnClipboard, onWindow, waitUntilOffered } from './lib/x11.js';

const WAIT_MS = 15_000;

let session;
let driver;

const { waitFor, text, texts, click, fill, reloadAt, signInWindow, fillSshForm } = pageHelpers(() => session, { waitMs: WAIT_MS, changeAfterInput: true });

// The rows a pane's terminal shows, as text.
const terminalText = (pane) =>
  driver.executeScript(
    `const pane = document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]];
    const rows = pane?.querySelector('.xterm-rows');
    return rows ? [...rows.children].map((row) => row.textContent.trimEnd()).join('\\n') : '';`,
    pane,
  );

// Typed input as the terminal's text box receives it from an input method.
const type = (pane, data) =>
  driver.executeScript(
    `const area = document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]].querySelector('textarea');
    area.focus();
    area.dispatchEvent(new InputEvent('input', { data: arguments[1], inputType: 'insertText', bubbles: true }));`,
    pane,
    data,
  );

const rowNames = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="sftp-row"]')].map((row) => row.dataset.name);`);

const status = (pane) =>
  driver.executeScript(`return document.querySelectorAll('[data-test="ssh-pane"]')[arguments[0]]?.dataset.status ?? null;`, pane);
// The running-job chips of the side rail: their labels and counts.
const sshJobs = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="job-chip"]')].map((chip) => ({
      label: chip.querySelector('button')?.getAttribute('aria-label') ?? '',
      count: Number(chip.querySelector('[data-test="job-count"]')?.textContent ?? 1),
    })).filter((chip) => chip.label.includes('SSH:'));`,
  );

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

describe('SSH view', () => {
  test('a shell from the form, a second pane from the saved row, `exit` ends it', async () => {
    await reloadAt('/server/ssh');
    await fillSshForm();
    await click('ssh-connect');
    await waitFor('the connected pane', async () => (await status(0)) === 'connected');
    await type(0, 'echo h""i\r');
    await waitFor('"hi" in the terminal', async () => (await terminalText(0)).split('\n').includes('hi'));

    await fill('ssh-save-key', true);
    await click('ssh-save');
    await waitFor('the saved row', async () => (await texts('saved-row')).length === 1);
    const [saved] = (await session.fake.state()).connections;
    assert.ok(saved.connectionData.privateKey.includes('PRIVATE KEY'));

    await click('pane-split-row');
    await waitFor('two panes', async () => (await texts('ssh-pane')).length === 2);
    await click('saved-row');
    await waitFor('the second pane connected', async () => (await status(1)) === 'connected');
    await waitFor('two SSH jobs', async () => (await sshJobs())[0]?.count === 2);
    await type(1, 'exit\r');
    await waitFor('the closing line', async () => (await terminalText(1)).includes('— Bağlantı kapandı —'));
    assert.equal(await status(1), 'closed');
    assert.equal(await status(0), 'connected');
    await waitFor('one SSH job left', async () => {
      const chips = await sshJobs();
      return chips.length === 1 && chips[0].count === 1;
    });
  });

  test('a middle click in the terminal pastes the text selected last, not the command on the clipboard', async () => {
    const owners = [
      offerOnClipboard(session.desktop.env, 'echo pano-$((1+1))\n', 'UTF8_STRING'),
      offerOnClipboard(session.desktop.env, 'echo orta-$((20+3))', 'UTF8_STRING', 'primary'),
    ];
    try {
      await waitUntilOffered(session.desktop.env, 'UTF8_STRING');
      await waitUntilOffered(session.desktop.env, 'UTF8_STRING', { selection: 'primary' });
      const [x, y] = await driver.executeScript(
        `const box = document.querySelectorAll('[data-test="pane-terminal"]')[0].getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
      );
      await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'mousemove', '--window', '%window', String(x), String(y), 'click', '2');
      await waitFor('the selected text at the prompt', async () => (await terminalText(0)).includes('echo orta-$((20+3))'));
      await type(0, '\r');
      await waitFor('its output', async () => (await terminalText(0)).split('\n').includes('orta-23'));
      assert.ok(!(await terminalText(0)).includes('pano'), await terminalText(0));
    } finally {
      for (const owner of owners) owner.kill();
    }
  });

  test('SFTP follows the shell, downloads into "orvanedesk", makes, renames and deletes a folder', async () => {
    const folder = join(env('ORVANE_SSH_HOME'), 'e2e-sftp');
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'notlar.txt'), 'merhaba\n');
    execFileSync('chown', ['-R', `${env('ORVANE_SSH_USER')}:`, folder]);

    await click('pane-sftp', 0);
    await waitFor('the panel', async () => (await rowNames()).length > 0 || (await texts('sftp-empty')).length > 0);
    await click('sftp-lock');
    await type(0, `cd ${folder}\r`);
    await waitFor('the followed folder', async () => (await rowNames()).includes('notlar.txt'));
    const crumbs = await driver.executeScript(`return [...document.querySelectorAll('[data-test="sftp-crumbs"] > *')].map((part) => part.textContent.trim()).join(' ');`);
    assert.equal(crumbs, `/ ${folder.split('/').filter(Boolean).join(' / ')}`);

    await driver.executeScript(`document.querySelector('[data-test="sftp-row"][data-name="notlar.txt"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`);
    await waitFor('the finished download', async () =>
      driver.executeScript(`return document.querySelector('[data-test="download-line"]')?.dataset.status === 'done';`),
    );
    const home = session.desktop.dirs.HOME;
    const found = [join(home, 'Downloads', 'orvanedesk', 'notlar.txt'), join(home, 'orvanedesk', 'notlar.txt')].find((path) => existsSync(path));
    assert.ok(found, `no orvanedesk/notlar.txt under ${home}: ${readdirSync(home)}`);
    assert.equal(readFileSync(found, 'utf8'), 'merhaba\n');

    const dialogText = async (value) => {
      await driver.executeScript(
        `const field = document.querySelector('.dialog input, [role="dialog"] input');
        field.value = arguments[0]; field.dispatchEvent(new Event('input'));`,
        value,
      );
      await click('confirm');
    };
    await click('sftp-mkdir');
    await dialogText('yeni');
    await waitFor('the new folder', async () => (await rowNames()).includes('yeni'));
    assert.ok(existsSync(join(folder, 'yeni')));
    const index = async (name) => (await rowNames()).indexOf(name);
    await click('sftp-rename', await index('yeni'));
    await dialogText('eski');
    await waitFor('the renamed folder', async () => (await rowNames()).includes('eski'));
    await click('sftp-delete', await index('eski'));
    await click('confirm');
    await waitFor('the folder gone', async () => !(await rowNames()).includes('eski'));
    assert.ok(!existsSync(join(folder, 'eski')));
    await click('sftp-close');
    rmSync(folder, { recursive: true, force: true });
  });

  test('a wrong user name: the red authentication line and no job', async () => {
    await reloadAt('/server/ssh');
    await fillSshForm('orvane-nobody');
    await click('ssh-connect');
    await waitFor('the failed pane', async () => (await status(0)) === 'error');
    // The pane turns red before the terminal has drawn the line.
    await waitFor('the authentication line', async () => /Bağlantı hatası: kimlik doğrulama başarısız/.test(await terminalText(0)));
    assert.deepEqual(await sshJobs(), []);
  });
});
