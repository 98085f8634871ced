// The window as a user meets it, screen by screen, at the sizes people use: nothing floats over a
// page's main buttons, Escape and a click beside them close dialogs and popovers, a page change
// closes a popover, and the top bar marks the section of the page on screen.
//
// Needs the program built for the fake online service (see frontend.test.js: ORVANE_FAKE_PORT) and,
// for the database row editor, the PostgreSQL server of scripts/test-servers.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers } from './lib/ui.js';

const run = promisify(execFile);
const TITLE = 'Trevix Orvane Desk';
const SIZES = [
  [1024, 700],
  [1440, 900],
];

let session;
const { waitFor, text, texts, click, fill, goTo, signInWindow } = pageHelpers(() => session);

// A real key press on the program's window, as the user's keyboard makes it.
async function pressKey(key) {
  const env = { ...process.env, DISPLAY: session.desktop.display };
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', TITLE], { env });
  const id = stdout.trim().split('\n')[0];
  await run('xdotool', ['windowfocus', '--sync', id, 'key', key], { env });
}

async function resize(width, height) {
  await session.driver.setWindowRect({ width, height });
  await waitFor(`a ${width}×${height} page`, async () =>
    session.driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height),
  );
}

const shown = (name) => session.driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, name);

before(async () => {
  session = await launchWithFakeService();
  await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

// Each screen and the buttons a user comes to it for.
const SCREENS = [
  { path: '/assistant', buttons: ['assistant-send'] },
  { path: '/storage/files', buttons: ['upload', 'new-folder', 'crumb-root'] },
  { path: '/storage/notes', buttons: ['new-note', 'new-folder'] },
  { path: '/server/ssh', buttons: ['ssh-connect'] },
  { path: '/server/database', buttons: ['db-connect'] },
  { path: '/server/redis', buttons: ['redis-connect'] },
  { path: '/server/mail', buttons: ['connect', 'preset'] },
  { path: '/media/watch-party', buttons: ['new-room'] },
];

for (const [width, height] of SIZES) {
  test(`at ${width}×${height} nothing lies over a screen's main buttons`, async () => {
    await resize(width, height);
    for (const { path, buttons } of SCREENS) {
      await goTo(path);
      for (const name of buttons) {
        await waitFor(`${name} on ${path}`, () => shown(name));
        // Scrolled into view, the point at the button's centre must be the button (or inside it).
        const hit = await session.driver.executeScript(
          `const button = document.querySelector('[data-test="' + arguments[0] + '"]');
          button.scrollIntoView({ block: 'center', inline: 'center' });
          const box = button.getBoundingClientRect();
          const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return button.contains(top) ? 'button' : top ? top.outerHTML.slice(0, 160) : 'nothing';`,
          name,
        );
        assert.equal(hit, 'button', `${path} ${name} at ${width}×${height}: covered by ${hit}`);
      }
    }
  });
}

test('the top bar marks the section of the page on screen, and none outside every section', async () => {
  const marked = () =>
    session.driver.executeScript(
      `return [...document.querySelectorAll('[data-test="group-button"].icon-btn--active')].map((b) => b.getAttribute('aria-label'));`,
    );
  for (const [path, sections] of [
    ['/storage/notes', ['Depolama']],
    ['/profile', []],
    ['/server/redis', ['Sunucu']],
    ['/assistant', []],
    ['/gamemanager', ['Game Manager']],
  ]) {
    await goTo(path);
    await waitFor(`the marked section on ${path}`, async () => JSON.stringify(await marked()) === JSON.stringify(sections));
  }
});

function psql(sql) {
  execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
  });
}

// A mail session on the fake service, so "Yeni Mesaj" is there.
async function openMailSession() {
  await fill('host', 'imap.example.com');
  await fill('username', 'ayse@example.com');
  await fill('password', 'gizli');
  await click('connect');
  await waitFor('the mail session', async () => (await text('new-message')) !== null);
}

// A PostgreSQL table of two rows on screen, so a row has its pencil.
async function showTableRows() {
  psql("DROP TABLE IF EXISTS e2e_layers; CREATE TABLE e2e_layers (id int PRIMARY KEY, ad text); INSERT INTO e2e_layers VALUES (1, 'a'), (2, 'b');");
  await fill('db-host', env('ORVANE_PG_HOST'));
  await fill('db-port', env('ORVANE_PG_PORT'));
  await fill('db-database', env('ORVANE_PG_DB'));
  await fill('db-username', env('ORVANE_PG_USER'));
  await fill('db-password', env('ORVANE_PG_PASSWORD'));
  await click('db-connect');
  const row = async () => (await texts('db-table')).findIndex((name) => name.startsWith('e2e_layers'));
  await waitFor('the table list', async () => (await row()) >= 0);
  await click('db-table', await row());
  await waitFor('the rows', async () => (await texts('data-row')).length === 2);
}

async function leaveTableRows() {
  await click('db-disconnect');
  psql('DROP TABLE e2e_layers');
}

// How each dialog or popover opens, what it is named by, and the field a dialog starts in (a
// key column of an edited row is read-only, so the row editor starts in the next one).
const LAYERS = [
  { name: 'the note editor', path: '/storage/notes', open: 'new-note', layer: 'note-editor', field: 'editor-title' },
  { name: 'the watch party’s "Yeni Oda"', path: '/media/watch-party', open: 'new-room', layer: 'new-room-dialog', field: 'room-name' },
  { name: 'the notifications popover', path: '/home', open: 'notifications-button', layer: 'popover-notifications' },
  { name: 'the friends popover', path: '/home', open: 'friends-button', layer: 'popover-friends' },
  { name: 'mail compose', path: '/server/mail', before: openMailSession, open: 'new-message', layer: 'compose', field: 'compose-to' },
  { name: 'the voice "create room" dialog', path: '/community/voice', open: 'voice-create', layer: 'voice-create-dialog', field: 'voice-new-name' },
  { name: 'the database row editor', path: '/server/database', before: showTableRows, after: leaveTableRows, open: 'edit-row', layer: 'row-dialog', field: 'field-ad' },
];

const focusedField = () => session.driver.executeScript('return document.activeElement?.dataset.test ?? null;');

for (const { name, path, before: prepare, after: tidy, open, layer, field } of LAYERS) {
  test(`${name} ${field ? 'starts in its first field and ' : ''}closes by Escape and by a click beside it`, async () => {
    await goTo(path);
    await prepare?.();
    await click(open);
    await waitFor(`${name} open`, () => shown(layer));
    if (field) await waitFor(`the focus in ${field}`, async () => (await focusedField()) === field);
    await pressKey('Escape');
    await waitFor(`${name} closed by Escape`, async () => !(await shown(layer)));

    await click(open);
    await waitFor(`${name} open again`, () => shown(layer));
    // A click near the window's bottom-right corner lies beside every dialog and popover.
    await session.driver.executeScript(
      `const target = document.elementFromPoint(innerWidth - 20, innerHeight - 20);
      for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: innerWidth - 20, clientY: innerHeight - 20 }));`,
    );
    await waitFor(`${name} closed by a click beside it`, async () => !(await shown(layer)));
    await tidy?.();
  });
}

test('the archive form’s "Format" label stands on the centre line of its row', async () => {
  await goTo('/tools/archive');
  await click('tab-create');
  const offsets = await waitFor('the format box', () =>
    session.driver.executeScript(
      `const select = document.querySelector('[data-test="format"]');
      if (!select) return null;
      const label = [...select.parentElement.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      const range = document.createRange();
      range.selectNodeContents(label);
      const middle = (box) => box.top + box.height / 2;
      const button = middle(document.querySelector('[data-test="add-files"]').getBoundingClientRect());
      return { label: Math.round(middle(range.getBoundingClientRect()) - button), select: Math.round(middle(select.getBoundingClientRect()) - button) };`,
    ),
  );
  assert.ok(Math.abs(offsets.label) <= 2 && Math.abs(offsets.select) <= 2, `off the row's centre line by ${JSON.stringify(offsets)} px`);
});

test('a page change closes the notifications popover, which sits under its bell and shows all of its head', async () => {
  await resize(1920, 1080);
  await goTo('/home');
  await click('notifications-button');
  await waitFor('the popover', () => shown('popover-notifications'));
  const fit = await session.driver.executeScript(
    `const bell = document.querySelector('[data-test="notifications-button"]').getBoundingClientRect();
    const popover = document.querySelector('[data-test="popover-notifications"]');
    const box = popover.getBoundingClientRect();
    const clear = document.querySelector('[data-test="clear"]');
    return {
      under: box.top >= bell.bottom && box.top - bell.bottom < 24 && box.left <= bell.left && box.right >= bell.right - 1,
      inside: box.left >= 0 && box.right <= innerWidth,
      clearWhole: clear.scrollWidth <= clear.clientWidth && clear.getBoundingClientRect().right <= box.right,
      clearText: clear.innerText.trim(),
    };`,
  );
  assert.deepEqual(fit, { under: true, inside: true, clearWhole: true, clearText: 'Temizle' });

  await goTo('/storage/notes');
  await waitFor('the popover closed by the page change', async () => !(await shown('popover-notifications')));
});

test('the sign-in form starts in its first field, and titles are upper-cased the Turkish way', async () => {
  await goTo('/server/redis');
  const titles = await waitFor('the connection titles', () =>
    session.driver.executeScript(`const titles = [...document.querySelectorAll('.conn__title')].map((t) => t.innerText.trim()); return titles.length >= 2 && titles;`),
  );
  assert.deepEqual(titles.slice(0, 2), ['KAYITLI BAĞLANTILAR', 'YENİ BAĞLANTI']);

  await click('sign-out');
  await waitFor('the sign-in button', async () => (await text('sign-in')) !== null);
  await click('sign-in');
  await waitFor('the focus in the user name field', () =>
    session.driver.executeScript(`return document.activeElement && document.activeElement.dataset.test === 'username';`),
  );
});
