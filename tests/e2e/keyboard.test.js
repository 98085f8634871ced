// The window by keyboard, with the user's own keys on the real window: a dialog holds the focus
// (Tab stays in it, the page behind is inert, the focus comes back to what opened it), a tool's tab
// hands the keys to its field, the SSH form keeps its fields in place while it is filled,
// and Ctrl+Q is a key like any other, not a way out of the program.
//
// Needs the program built for the fake online service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { onWindow } from './lib/x11.js';
import { apiAs, pageHelpers } from './lib/ui.js';

const TITLE = 'Trevix Orvane Desk';

let session;
const { waitFor, texts, click, goTo, reloadAt, signInWindow } = pageHelpers(() => session);

const keyboard = (...args) => onWindow(session.desktop.display, TITLE, ...args);
const pressKey = (key) => keyboard('key', key);
const page = (script, ...args) => session.driver.executeScript(script, ...args);

// Where the focus is: inside the open dialog, or what it is outside.
const focusAt = () =>
  page(`const box = document.querySelector('.overlay [role="dialog"]');
    const active = document.activeElement;
    if (box && box.contains(active)) return 'dialog: ' + active.textContent.trim();
    return (active && (active.dataset.test || active.getAttribute('aria-label') || active.tagName)) || null;`);

before(async () => {
  session = await launchWithFakeService();
  await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

test('a confirmation holds the focus: Tab walks its buttons only, the page behind is inert, and the focus comes back', async () => {
  const token = (await (await fetch(`${session.service.url}/__control/accounts/sign-in/ayse`, { method: 'POST' })).json()).token;
  await apiAs(session.service, token, 'POST', '/notes', { title: 'Klavye', content: 'sil beni', color: '#6c5ce7' });
  await reloadAt('/storage/notes');
  await waitFor('the note', async () => (await texts('note-card')).length > 0);

  // Opened by the keyboard, as a keyboard user opens it.
  await page(`document.querySelector('[data-test="note-card"] button[aria-label="Sil"]').focus();`);
  await pressKey('Return');
  await waitFor('the confirmation', () => page(`return !!document.querySelector('.overlay [role="dialog"]');`));
  assert.equal(await focusAt(), 'dialog: Vazgeç');
  assert.equal(await page(`return document.querySelector('.overlay [role="dialog"]').getAttribute('aria-modal');`), 'true');
  assert.ok(await page(`return !!document.querySelector('[data-test="top-bar"]').closest('[inert]');`), 'the top bar behind is inert');

  const walked = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab']) {
    await pressKey(key);
    walked.push(await focusAt());
  }
  assert.deepEqual(walked, ['dialog: Onayla', 'dialog: Vazgeç', 'dialog: Onayla', 'dialog: Vazgeç', 'dialog: Onayla', 'dialog: Vazgeç']);

  // Enter on the safe button closes it; the note stays, and the keys are back on the note's button.
  await pressKey('Return');
  await waitFor('the confirmation closed', async () => !(await page(`return !!document.querySelector('.overlay [role="dialog"]');`)));
  assert.equal(await focusAt(), 'Sil');
  assert.equal((await texts('note-card')).length, 1);
  assert.equal(await page(`return document.querySelectorAll('[inert]').length;`), 0);
});

test('a network tool picked by its tab takes what is typed next', async () => {
  await goTo('/tools/network');
  for (const [tab, field] of [['dns', 'dns-name'], ['ping', 'ping-host']]) {
    await click(`tab-${tab}`);
    await keyboard('type', '--delay', '20', 'X');
    assert.equal(await page(`return document.querySelector('[data-test="' + arguments[0] + '"]')?.value ?? null;`, field), 'X', tab);
  }
});

test('the SSH form keeps its fields in place while host and password are filled in', async () => {
  await goTo('/server/ssh');
  await waitFor('the SSH form', async () => (await texts('ssh-form')).length > 0);
  const tops = () =>
    page(`return Object.fromEntries(['ssh-host', 'ssh-user', 'ssh-port', 'ssh-password', 'ssh-key-file', 'ssh-connect']
      .map((name) => [name, Math.round(document.querySelector('[data-test="' + name + '"]').getBoundingClientRect().top)]));`);
  const before = await tops();
  for (const [name, value] of [['ssh-host', '10.0.0.9'], ['ssh-password', 'gizli']]) {
    await page(`document.querySelector('[data-test="' + arguments[0] + '"]').focus();`, name);
    await keyboard('type', '--delay', '15', value);
    await waitFor(`the typed ${name}`, () => page(`return document.querySelector('[data-test="' + arguments[0] + '"]').value === arguments[1];`, name, value));
  }
  assert.deepEqual(await tops(), before);
});

test('Ctrl+Q in a note being written leaves the program running and the text where it was typed', async () => {
  await reloadAt('/storage/notes');
  await click('new-note');
  await waitFor('the editor', async () => (await texts('note-editor')).length > 0);
  await page(`document.querySelector('[data-test="editor-content"]').focus();`);
  await keyboard('type', '--delay', '15', 'yarim not');
  await pressKey('ctrl+q');
  await keyboard('type', '--delay', '15', ' devam');
  // The window is still there to take the next keys, with the whole text in the note.
  await waitFor('the text typed after Ctrl+Q', () => page(`return document.querySelector('[data-test="editor-content"]').value === 'yarim not devam';`));
});
