// Nothing typed is lost to a key or a click, with the user's own keyboard on the real window: a
// dialog holding typed text asks before Escape or a click beside it throws the text away, Ctrl+K
// leaves the keys with an open dialog, Escape in a column type's suggestions of "Yeni Tablo"
// closes the suggestions only, "İptal" and "Kapat" ask as Escape does (the note editor, the
// database's row dialog), the assistant panel keeps a question typed before Escape minimised it,
// and Ctrl+Z brings back what a key or a paste replaced in any field, Ctrl+Shift+Z and Ctrl+Y
// putting it back again.
//
// Needs the program built for the fake online service (see frontend.test.js: ORVANE_FAKE_PORT) and
// the PostgreSQL server of scripts/test-servers.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { offerOnClipboard, onWindow } from './lib/x11.js';
import { pageHelpers } from './lib/ui.js';

const TITLE = 'Trevix Orvane Desk';

let session;
const { waitFor, text, texts, click, fill, goTo, reloadAt, serviceCall, signInWindow, fillDatabaseForm } = pageHelpers(() => session);

// Keys pressed, text typed or clicks made on the program's window as the user's keyboard and mouse
// make them.
const keyboard = (...args) => onWindow(session.desktop.display, TITLE, ...args);
const pressKey = (key) => keyboard('key', key);

const shown = (name) => session.driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, name);
const focusedField = () => session.driver.executeScript('return document.activeElement?.dataset.test ?? document.activeElement?.className ?? null;');
const valueOf = (name) => session.driver.executeScript(`return document.querySelector('[data-test="' + arguments[0] + '"]')?.value ?? null;`, name);
const focus = (selector) => session.driver.executeScript('document.querySelector(arguments[0]).focus();', selector);

// A click on the middle of the element with this data-test name, made by the X server as the
// user's mouse makes it.
async function clickReally(name) {
  await waitFor(`the element ${name}`, () => shown(name));
  const [x, y] = await session.driver.executeScript(
    `const box = document.querySelector('[data-test="' + arguments[0] + '"]').getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    name,
  );
  await keyboard('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
}

// Asks to close with the dialog's own button: the question comes, "Vazgeç" keeps the text, and
// asked again, "Sil ve kapat" closes the dialog.
async function cancelAsks(button, field, typed, dialog) {
  await clickReally(button);
  await waitFor('the question', () => shown('discard-prompt'));
  await clickReally('discard-keep');
  await waitFor('the question gone', async () => !(await shown('discard-prompt')));
  assert.ok(await shown(dialog));
  assert.equal(await valueOf(field), typed);
  await waitFor('the focus back in the field', async () => (await focusedField()) === field);

  await clickReally(button);
  await waitFor('the question again', () => shown('discard-prompt'));
  await clickReally('discard-drop');
  await waitFor('the dialog closed', async () => !(await shown(dialog)));
}

// Opens "Yeni Not" and types `typed` into its content after a click in it.
async function newNoteTyped(typed) {
  await goTo('/storage/notes');
  await click('new-note');
  await waitFor('the editor', () => shown('note-editor'));
  await clickReally('editor-content');
  await keyboard('type', '--delay', '15', typed);
  await waitFor('the typed text', async () => (await valueOf('editor-content')) === typed);
}

// The database view connected to the test PostgreSQL server.
async function connectDatabase() {
  await goTo('/server/database');
  await fillDatabaseForm();
  await click('db-connect');
  await waitFor('the session', () => shown('new-table'));
}

function psql(sql) {
  return execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
    encoding: 'utf8',
  }).trim();
}

// A click near the window's bottom-right corner lies beside every dialog.
const clickBeside = () =>
  session.driver.executeScript(
    `const target = document.elementFromPoint(innerWidth - 20, innerHeight - 20);
    for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: innerWidth - 20, clientY: innerHeight - 20 }));`,
  );

before(async () => {
  session = await launchWithFakeService();
  await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

test('the note editor asks before Escape or a click beside it drops what was typed, and keeps Ctrl+K', async () => {
  await newNoteTyped('yarim kalan not');

  // The top bar's search does not take the keys from the open dialog.
  await pressKey('ctrl+k');
  assert.equal(await focusedField(), 'editor-content');

  await pressKey('Escape');
  await waitFor('the question', () => shown('discard-prompt'));
  assert.ok(await shown('note-editor'));
  // Escape on the question keeps editing.
  await pressKey('Escape');
  await waitFor('the question gone', async () => !(await shown('discard-prompt')));
  assert.equal(await valueOf('editor-content'), 'yarim kalan not');

  await clickBeside();
  await waitFor('the question again', () => shown('discard-prompt'));
  await click('discard-drop');
  await waitFor('the editor closed', async () => !(await shown('note-editor')));

  // Untouched, it closes at once.
  await click('new-note');
  await waitFor('the editor again', () => shown('note-editor'));
  await pressKey('Escape');
  await waitFor('the untouched editor closed', async () => !(await shown('note-editor')));
  assert.equal(await shown('discard-prompt'), false);
});

test('the note editor\'s "İptal", and its "Kapat" once saved, ask before dropping what was typed', async () => {
  await newNoteTyped('ilk satir');
  assert.equal(await text('editor-close'), 'İptal');
  await clickReally('editor-close');
  await waitFor('the question', () => shown('discard-prompt'));
  await clickReally('discard-keep');
  await waitFor('the question gone', async () => !(await shown('discard-prompt')));
  assert.equal(await valueOf('editor-content'), 'ilk satir');

  // Saved, the editor stays open on the note made: "Kapat" closes it at once, the text is kept.
  await clickReally('editor-save');
  await waitFor('the editor on the note made', async () => (await text('editor-close')) === 'Kapat');
  await clickReally('editor-close');
  await waitFor('the saved editor closed', async () => !(await shown('note-editor')));
  assert.equal(await shown('discard-prompt'), false);

  // A line typed after the save is asked about.
  await waitFor('the card', async () => (await text('note-card')) !== null);
  await click('edit-note');
  await waitFor('the editor again', async () => (await valueOf('editor-content')) === 'ilk satir');
  await clickReally('editor-content');
  await pressKey('ctrl+End');
  await keyboard('type', '--delay', '15', ' ikinci');
  await waitFor('the typed line', async () => (await valueOf('editor-content')) === 'ilk satir ikinci');
  await cancelAsks('editor-close', 'editor-content', 'ilk satir ikinci', 'note-editor');
});

test('the row dialog\'s "İptal" asks before dropping a typed field, and closes an untouched one at once', async () => {
  psql("DROP TABLE IF EXISTS e2e_typed; CREATE TABLE e2e_typed (id int PRIMARY KEY, ad text); INSERT INTO e2e_typed VALUES (1, 'ilk');");
  await goTo('/server/database');
  await fillDatabaseForm();
  await click('db-connect');
  const tableAt = async () => (await session.driver.executeScript(`return [...document.querySelectorAll('[data-test="db-table"]')].map((e) => e.textContent.trim());`)).findIndex((row) => row.startsWith('e2e_typed'));
  await waitFor('the table list', async () => (await tableAt()) >= 0);
  await click('db-table', await tableAt());
  await click('edit-row');
  await waitFor('the row dialog', async () => (await valueOf('field-ad')) === 'ilk');
  await clickReally('field-ad');
  await pressKey('End');
  await keyboard('type', '--delay', '15', 'x');
  await waitFor('the typed field', async () => (await valueOf('field-ad')) === 'ilkx');
  await cancelAsks('row-cancel', 'field-ad', 'ilkx', 'row-dialog');
  assert.equal(psql('SELECT ad FROM e2e_typed WHERE id = 1'), 'ilk');

  await click('edit-row');
  await waitFor('the row dialog again', () => shown('row-dialog'));
  await clickReally('row-cancel');
  await waitFor('the untouched dialog closed', async () => !(await shown('row-dialog')));
  assert.equal(await shown('discard-prompt'), false);
  psql('DROP TABLE e2e_typed');
  await click('db-disconnect');
});

test('Escape in the column types of "Yeni Tablo" closes the suggestions and keeps the dialog', async () => {
  await connectDatabase();
  await click('new-table');
  await waitFor('"Yeni Tablo"', () => shown('new-table-dialog'));
  await fill('new-table-name', 'yazilan');
  await focus('[data-test="new-table-row"]:nth-of-type(2) .type-select input, [data-test="new-table-row"] + [data-test="new-table-row"] .type-select input');
  await waitFor('the suggestions', () => shown('type-menu'));
  await pressKey('Escape');
  await waitFor('the suggestions closed', async () => !(await shown('type-menu')));
  assert.ok(await shown('new-table-dialog'));
  assert.equal(await valueOf('new-table-name'), 'yazilan');
  assert.equal(await text('discard-prompt'), null);
  await click('db-disconnect');
});

test('the assistant panel keeps a typed question through Escape, and its box has the focus when it opens again', async () => {
  await goTo('/home');
  const clickPill = () => clickReally('assistant-pill');
  await clickPill();
  await waitFor('the assistant panel', () => shown('assistant-panel'));
  await waitFor('the focus in the message box', async () => (await focusedField()) === 'assistant-input');
  await keyboard('type', '--delay', '15', 'yarinki toplanti');
  await waitFor('the typed question', async () => (await valueOf('assistant-input')) === 'yarinki toplanti');
  await pressKey('Escape');
  await waitFor('the panel minimised', async () => !(await shown('assistant-panel')) && (await shown('assistant-pill')));
  await clickPill();
  await waitFor('the assistant panel again', () => shown('assistant-panel'));
  assert.equal(await valueOf('assistant-input'), 'yarinki toplanti');
  await waitFor('the focus in the message box again', async () => (await focusedField()) === 'assistant-input');
  await click('assistant-minimize');
});

// Waits until `read` answers `expected`; a timeout names what it read.
const reads = (read, expected, what) =>
  waitFor(`${what}: "${expected}"`, async () => {
    const seen = await read();
    if (seen !== expected) throw new Error(`read ${JSON.stringify(seen)}`);
    return true;
  });
const fieldReads = (field, expected, what) => reads(() => valueOf(field), expected, what);

// Closes the note editor, throwing away what was typed.
async function dropNote() {
  await pressKey('Escape');
  await waitFor('the question', () => shown('discard-prompt'));
  await click('discard-drop');
  await waitFor('the editor closed', async () => !(await shown('note-editor')));
}

async function openChat() {
  await goTo('/home');
  if (!(await texts('popover-friends')).length) await click('friends-button');
  await click('friend-row');
  await waitFor('the chat box', () => shown('chat-input'));
}

// Each kind of field, opened as the user opens it, and left again.
const undoFields = [
  ["the note's text", 'editor-content', () => click('new-note').then(() => waitFor('the editor', () => shown('note-editor'))), async () => {}],
  ["the note's title", 'editor-title', async () => {}, dropNote],
  ['the chat box', 'chat-input', openChat, () => fill('chat-input', '')],
  ["the SSH form's host", 'ssh-host', () => goTo('/server/ssh'), () => fill('ssh-host', '')],
];

test('Ctrl+Z brings back the text that Ctrl+A and a key replaced, and Ctrl+Shift+Z and Ctrl+Y the key, in every kind of field', async () => {
  await serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
  await reloadAt('/storage/notes');
  for (const [what, field, open, leave] of undoFields) {
    await open();
    await clickReally(field);
    await keyboard('type', '--delay', '15', 'ilk metin');
    await fieldReads(field, 'ilk metin', `${what} typed`);
    await pressKey('ctrl+a');
    await keyboard('type', 'x');
    await fieldReads(field, 'x', `${what} replaced`);
    for (const [key, expected] of [
      ['ctrl+z', 'ilk metin'],
      ['ctrl+shift+z', 'x'],
      ['ctrl+z', 'ilk metin'],
      ['ctrl+z', ''],
      ['ctrl+y', 'ilk metin'],
      ['ctrl+y', 'x'],
    ]) {
      await pressKey(key);
      await fieldReads(field, expected, `${what} after ${key}`);
    }
    await leave();
  }
});

test("a note's text pasted over by mistake comes back with Ctrl+Z; Ctrl+Z on a button changes no field", async () => {
  await goTo('/storage/notes');
  await click('new-note');
  await waitFor('the editor', () => shown('note-editor'));
  await clickReally('editor-content');
  await keyboard('type', '--delay', '15', 'uzun bir not');
  await fieldReads('editor-content', 'uzun bir not', 'the typed note');
  const owner = offerOnClipboard(session.desktop.env, 'panodaki metin', 'UTF8_STRING');
  try {
    await pressKey('ctrl+a');
    await pressKey('ctrl+v');
    await fieldReads('editor-content', 'panodaki metin', 'the paste');
  } finally {
    owner.kill();
  }
  await pressKey('ctrl+z');
  await fieldReads('editor-content', 'uzun bir not', 'the note after Ctrl+Z');

  // Away from the fields the key is no undo: the text stays as the user sees it.
  await focus('[data-test="editor-save"]');
  await pressKey('ctrl+z');
  await clickReally('editor-content');
  await pressKey('ctrl+End');
  await keyboard('type', '!');
  await fieldReads('editor-content', 'uzun bir not!', 'the note after Ctrl+Z on "Kaydet"');
  await dropNote();
});

test('Ctrl+Z in the SQL editor takes back one step of its own history', async () => {
  await connectDatabase();
  await click('tab-query');
  const sql = () => session.driver.executeScript(`return document.querySelector('[data-test="sql-editor"] .cm-content')?.textContent ?? null;`);
  await waitFor('the editor', async () => (await sql()) !== null);
  await clickReally('sql-editor');
  await keyboard('type', '--delay', '15', '1 + 1');
  // Typing after a pause is a step of its own.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await keyboard('type', '--delay', '15', ' + 2');
  const sqlReads = (expected, what) => reads(sql, expected, what);
  await sqlReads('1 + 1 + 2', 'the typed statement');
  await pressKey('ctrl+z');
  await sqlReads('1 + 1', 'one step taken back');
  await pressKey('ctrl+shift+z');
  await sqlReads('1 + 1 + 2', 'the step put back');
  await click('db-disconnect');
});

test('a double click on a small dialog\'s "Vazgeç" leaves the question up and the typed name kept', async () => {
  await goTo('/storage/files');
  await click('new-folder');
  const nameField = '.overlay [role="dialog"] input';
  const typedName = () => session.driver.executeScript('return document.querySelector(arguments[0])?.value ?? null;', nameField);
  await waitFor('"Yeni Klasör"', async () => (await typedName()) !== null);
  await keyboard('type', '--delay', '15', 'projeler');
  await waitFor('the typed name', async () => (await typedName()) === 'projeler');
  const box = (selector) =>
    session.driver.executeScript(`const { left, top, right, bottom } = document.querySelector(arguments[0]).getBoundingClientRect(); return { left, top, right, bottom };`, selector);

  // Where the question puts "Sil ve kapat", asked by Escape and kept.
  await pressKey('Escape');
  await waitFor('the question', () => shown('discard-prompt'));
  const drop = await box('[data-test="discard-drop"]');
  await pressKey('Escape');
  await waitFor('the question gone', async () => !(await shown('discard-prompt')));

  // A point of "Vazgeç" that lies over "Sil ve kapat": the second click of a double click there
  // lands on the question's button.
  const cancel = await box('[data-test="cancel"]');
  const over = { left: Math.max(cancel.left, drop.left), right: Math.min(cancel.right, drop.right), top: Math.max(cancel.top, drop.top), bottom: Math.min(cancel.bottom, drop.bottom) };
  assert.ok(over.right - over.left >= 4 && over.bottom - over.top >= 4, `"Vazgeç" ${JSON.stringify(cancel)} lies over "Sil ve kapat" ${JSON.stringify(drop)}`);
  const [x, y] = [Math.round((over.left + over.right) / 2), Math.round((over.top + over.bottom) / 2)];
  await keyboard('mousemove', '--window', '%window', String(x), String(y), 'click', '--repeat', '2', '--delay', '60', '1');
  // Time for both clicks to act.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await typedName(), 'projeler', 'the typed name is kept');
  assert.ok(await shown('discard-prompt'), 'the question is still up');

  // The answer given by a key, or by a click of its own, counts.
  await pressKey('Return');
  await waitFor('the question gone', async () => !(await shown('discard-prompt')));
  assert.equal(await typedName(), 'projeler');
  await clickReally('cancel');
  await waitFor('the question again', () => shown('discard-prompt'));
  await new Promise((resolve) => setTimeout(resolve, 500));
  await clickReally('discard-drop');
  await waitFor('the dialog closed', async () => (await typedName()) === null);
});
