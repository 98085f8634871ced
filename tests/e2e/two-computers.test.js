// One account on two computers: two real windows, each with its own home, display and D-Bus
// session, signed in as Ayşe against the same fake service. A note saved on one computer is never
// undone in silence by a save or a tick on the other.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { launchApp } from './lib/session.js';
import { pageHelpers, waitFor } from './lib/ui.js';

const WAIT_MS = 30_000;

let first;
let second;
let token;
let tokenOfB;

// The same helpers for each window; the second one reaches the service the first one started.
const computers = {
  a: pageHelpers(() => first, { waitMs: WAIT_MS }),
  b: pageHelpers(() => ({ ...second, service: first.service }), { waitMs: WAIT_MS }),
};
const { a, b } = computers;
const driverOf = (helpers) => (helpers === a ? first.driver : second.driver);

before(async () => {
  first = await launchWithFakeService();
  second = await launchApp();
  await waitFor('the second window', () => second.driver.executeScript("return document.readyState === 'complete' && '__ORVANE_IPC__' in window;"), WAIT_MS);
  token = await a.signInWindow('ayse');
  tokenOfB = await b.signInWindow('ayse');
});

after(async () => {
  await second?.close();
  await first?.close();
});

const notesOnService = () => a.serviceCall('GET', '/api/notes', { token });
const noteOnService = async (id) => (await a.serviceCall('GET', `/api/notes/${id}`, { token })).note;
const createNote = (title, content) => a.serviceCall('POST', '/api/notes', { token, body: { title, content, color: '#1a1a2e' } });

// The notes page loaded afresh, so it lists what the service holds now.
const openNotes = (on) => on.reloadAt('/storage/notes');

// Clicks the card titled `title`, or the button `name` on it.
async function onCard(on, title, name = null) {
  await on.waitFor(`the card ${title}`, () =>
    driverOf(on).executeScript(
      `const card = [...document.querySelectorAll('[data-test="note-card"]')].find((c) => c.querySelector('.notes__card-title').textContent === arguments[0]);
      const target = card && (arguments[1] ? card.querySelector('[data-test="' + arguments[1] + '"]') : card);
      if (target) target.click();
      return Boolean(target);`,
      title,
      name,
    ),
  );
}

const viewerBoxes = (on) =>
  driverOf(on).executeScript(`return [...document.querySelectorAll('[data-test="checklist-box"]')].map((box) => box.checked);`);
const viewerText = (on) => on.text('viewer-content');

async function openViewer(on, title, boxCount) {
  await onCard(on, title);
  await on.waitFor(`${boxCount} boxes in the viewer`, async () => (await viewerBoxes(on)).length === boxCount);
}

const flashNow = async (on) => (await on.text('dialog-flash')) ?? (await on.text('flash'));
const editorShown = async (on) => (await on.text('note-editor')) !== null;
// The calls window B made on the note since `mark` (a Date.now() of this process, which runs the
// service).
const callsOfB = async (id, mark) =>
  (await first.fake.requests())
    .filter((call) => call.at >= mark && call.path === `/api/notes/${id}` && call.authorization === `Bearer ${tokenOfB}`)
    .map((call) => call.method);
const editorContent = (on) =>
  driverOf(on).executeScript(`return document.querySelector('[data-test="editor-content"]')?.value ?? null;`);
const cardTitles = (on) =>
  driverOf(on).executeScript(`return [...document.querySelectorAll('[data-test="note-card"] .notes__card-title')].map((t) => t.textContent);`);

// Opens the editor of the card titled `title` and waits for its text.
async function editCard(on, title, content) {
  await onCard(on, title, 'edit-note');
  await on.waitFor(`the editor of ${title}`, async () => (await editorContent(on)) === content);
}

describe('a note open on both computers', () => {
  test('a save over a text saved on the other computer asks first, and keeping both keeps both texts', async () => {
    const note = await createNote('Toplantı', 'gündem');
    await Promise.all([openNotes(a), openNotes(b)]);
    await onCard(a, 'Toplantı', 'edit-note');
    await onCard(b, 'Toplantı', 'edit-note');
    await Promise.all([a, b].map((on) => on.waitFor('the editor', async () => (await on.text('note-editor')) !== null)));

    await a.fill('editor-content', 'gündem\nA: bütçe');
    await a.click('editor-save');
    await a.waitFor('A saved', async () => (await flashNow(a)) === 'Not güncellendi');
    assert.equal((await noteOnService(note.id)).content, 'gündem\nA: bütçe');

    await b.fill('editor-content', 'gündem\nB: takvim');
    await b.click('editor-save');
    // B is told, and shown what A saved; nothing is written until B chooses.
    await b.waitFor('the question in B', async () => (await b.text('conflict-theirs'))?.includes('A: bütçe'));
    assert.equal((await noteOnService(note.id)).content, 'gündem\nA: bütçe');

    await b.click('conflict-both');
    await b.waitFor('the copy made', async () => (await notesOnService()).some((n) => n.title === 'Toplantı (kopya)'));
    const byTitle = Object.fromEntries((await notesOnService()).map((n) => [n.title, n.content]));
    assert.equal(byTitle['Toplantı'], 'gündem\nA: bütçe');
    assert.equal(byTitle['Toplantı (kopya)'], 'gündem\nB: takvim');
  });

  test('"Üzerine yaz" over a text saved again while the question was open asks again, showing that text', async () => {
    const note = await createNote('Plan', 'taslak');
    await Promise.all([openNotes(a), openNotes(b)]);
    await editCard(a, 'Plan', 'taslak');
    await editCard(b, 'Plan', 'taslak');
    await a.fill('editor-content', 'A: birinci');
    await a.click('editor-save');
    await a.waitFor('A saved', async () => (await noteOnService(note.id)).content === 'A: birinci');

    await b.fill('editor-content', 'B: benim');
    await b.click('editor-save');
    await b.waitFor('the question in B', async () => (await b.text('conflict-theirs'))?.includes('A: birinci'));
    // A goes on working and saves again while B's question is open.
    await a.waitFor('A\'s editor closed', async () => !(await editorShown(a)));
    await editCard(a, 'Plan', 'A: birinci');
    await a.fill('editor-content', 'A: ikinci');
    await a.click('editor-save');
    await a.waitFor('A saved again', async () => (await noteOnService(note.id)).content === 'A: ikinci');

    await b.click('conflict-overwrite');
    await b.waitFor('the question again, over the newer text', async () => (await b.text('conflict-theirs'))?.includes('A: ikinci'));
    assert.equal((await noteOnService(note.id)).content, 'A: ikinci');
    // Chosen over the text shown, it is written: one read, then one write.
    const mark = Date.now();
    await b.click('conflict-overwrite');
    await b.waitFor('B\'s text written', async () => (await noteOnService(note.id)).content === 'B: benim');
    assert.deepEqual(await callsOfB(note.id, mark), ['GET', 'PUT']);
    assert.equal(await b.text('note-conflict'), null);
  });

  test('a save after one of the editor\'s own, with lines typed during its round trip, asks nothing', async () => {
    const note = await createNote('Günlük', 'sabah');
    await openNotes(b);
    await editCard(b, 'Günlük', 'sabah');
    await b.fill('editor-content', 'sabah\nöğle');
    // The save is held at the service while the user types on.
    await first.fake.fail({ path: `/api/notes/${note.id}`, method: 'PUT', hold: true, times: 1 });
    await b.click('editor-save');
    await b.waitFor('the save on its way', async () => (await first.fake.heldCount()) > 0);
    await b.fill('editor-content', 'sabah\nöğle\nakşam');
    await first.fake.releaseHeld();
    await b.waitFor('the first save done', async () => (await flashNow(b)) === 'Not güncellendi');
    assert.equal(await editorContent(b), 'sabah\nöğle\nakşam');

    const mark = Date.now();
    await b.click('editor-save');
    await b.waitFor('the second save done, or a question', async () =>
      (await noteOnService(note.id)).content === 'sabah\nöğle\nakşam' || (await b.text('note-conflict')) !== null);
    assert.equal(await b.text('note-conflict'), null);
    assert.deepEqual(await callsOfB(note.id, mark), ['GET', 'PUT']);
  });

  test('a note deleted on the other computer says so, keeps the text and saves it as a new note', async () => {
    const note = await createNote('Liste', 'elma');
    await openNotes(b);
    await editCard(b, 'Liste', 'elma');
    await a.serviceCall('DELETE', `/api/notes/${note.id}`, { token });
    await b.fill('editor-content', 'elma\narmut');
    await b.click('editor-save');
    await b.waitFor('B told', async () => (await b.text('note-deleted'))?.includes('başka bir bilgisayarda silindi'));
    // "Vazgeç" keeps editing; the editor's "Kapat" asks before the text goes.
    await b.click('conflict-cancel');
    assert.equal(await editorContent(b), 'elma\narmut');
    await b.click('editor-close');
    await b.waitFor('the question', async () => (await b.text('discard-prompt')) !== null);
    await b.click('discard-keep');
    assert.equal(await editorContent(b), 'elma\narmut');

    await b.click('editor-save');
    await b.click('conflict-new');
    await b.waitFor('the text saved as a note', async () =>
      (await notesOnService()).some((n) => n.title === 'Liste' && n.content === 'elma\narmut'));
    await b.waitFor('the editor on the new note', async () => (await b.text('editor-close')) === 'Kapat');
    assert.equal(await flashNow(b), 'Yeni not olarak kaydedildi');
  });

  test('a note made on the other computer is listed when the notes are shown again, beside the text being typed', async () => {
    await Promise.all([openNotes(a), openNotes(b)]);
    await b.click('new-note');
    await b.fill('editor-content', 'yarım kalan');
    await b.goTo('/home');

    await a.click('new-note');
    await a.fill('editor-title', 'Diğer bilgisayar');
    await a.click('editor-save');
    await a.waitFor('A made the note', async () => (await notesOnService()).some((n) => n.title === 'Diğer bilgisayar'));

    await b.goTo('/storage/notes');
    await b.waitFor('the note listed in B', async () => (await cardTitles(b)).includes('Diğer bilgisayar'));
    assert.equal(await editorContent(b), 'yarım kalan');
  });

  test('ticks in both viewers keep both ticks', async () => {
    const note = await createNote('Alışveriş', '- [ ] süt\n- [ ] ekmek');
    await Promise.all([openNotes(a), openNotes(b)]);
    await openViewer(a, 'Alışveriş', 2);
    await openViewer(b, 'Alışveriş', 2);

    await a.fill('checklist-box', true, 0);
    await a.waitFor('A\'s tick stored', async () => (await noteOnService(note.id)).content === '- [x] süt\n- [ ] ekmek');
    await b.fill('checklist-box', true, 1);
    await b.waitFor('both ticks stored', async () => (await noteOnService(note.id)).content === '- [x] süt\n- [x] ekmek');
    // B shows the note as it now stands, A's tick included.
    await b.waitFor('both ticks in B', async () => JSON.stringify(await viewerBoxes(b)) === '[true,true]');
  });

  test('a line added on one computer stays when the other ticks a box in a viewer opened before', async () => {
    const note = await createNote('Market', '- [ ] çay');
    await Promise.all([openNotes(a), openNotes(b)]);
    await openViewer(b, 'Market', 1);

    await onCard(a, 'Market', 'edit-note');
    await a.fill('editor-content', '- [ ] çay\n- [ ] şeker');
    await a.click('editor-save');
    await a.waitFor('A saved', async () => (await noteOnService(note.id)).content === '- [ ] çay\n- [ ] şeker');

    await b.fill('checklist-box', true, 0);
    await b.waitFor('the tick stored beside the added line', async () => (await noteOnService(note.id)).content === '- [x] çay\n- [ ] şeker');
    await b.waitFor('the added line in B', async () => (await viewerText(b))?.includes('şeker'));
  });

  test('a tick on a line removed on the other computer writes nothing and says so', async () => {
    const note = await createNote('Yapılacak', '- [ ] fatura\n- [ ] kargo');
    await Promise.all([openNotes(a), openNotes(b)]);
    await openViewer(b, 'Yapılacak', 2);

    await onCard(a, 'Yapılacak', 'edit-note');
    await a.fill('editor-content', '- [ ] fatura');
    await a.click('editor-save');
    await a.waitFor('A saved', async () => (await noteOnService(note.id)).content === '- [ ] fatura');

    await b.fill('checklist-box', true, 1);
    await b.waitFor('B told', async () => (await flashNow(b))?.startsWith('Not başka bir yerde değişti'));
    assert.equal((await noteOnService(note.id)).content, '- [ ] fatura');
    await b.waitFor('B shows the note as it stands', async () => (await viewerBoxes(b)).length === 1);
  });
});

describe('a chat read on one computer', () => {
  const badges = async (on) => ({ friends: (await on.text('friends-badge')) ?? '0', bell: (await on.text('notifications-badge')) ?? '0' });

  test('counts as read in both windows: the friends badge and the bell', async () => {
    await a.serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
    // Both windows (two sessions of Ayşe) hold a hub connection, so both are told.
    const tokensOnHub = async () => new Set((await a.serviceCall('GET', '/__control/hubs/notifications')).connections.map((c) => c.accessToken)).size;
    await a.waitFor('both windows on the hub', async () => (await tokensOnHub()) >= 2);
    await a.serviceCall('POST', '/__control/chat/send', { body: { senderId: 2, receiverId: 1, content: 'akşama görüşelim mi?' } });
    for (const on of [a, b]) await on.waitFor('the message counted unread', async () => JSON.stringify(await badges(on)) === '{"friends":"1","bell":"1"}');

    await a.click('friends-button');
    await a.click('friend-row');
    await a.waitFor('the chat open in A', async () => (await a.text('chat-name')) === 'mehmet');
    for (const on of [a, b]) await on.waitFor('nothing unread', async () => JSON.stringify(await badges(on)) === '{"friends":"0","bell":"0"}');
  });
});

describe('a forced sign-out while a note is edited', () => {
  test('keeps the typed text and the mail being written for that account alone and gives them back when the account signs in again', async () => {
    const note = await createNote('Rapor', 'taslak');
    await openNotes(b);
    await onCard(b, 'Rapor', 'edit-note');
    await b.waitFor('the editor', async () => (await b.text('note-editor')) !== null);
    await b.fill('editor-content', 'taslak\nyarım kalan paragraf');
    // A mail is being written meanwhile, on the mail page left open behind the notes.
    await b.goTo('/server/mail');
    await b.fill('host', 'imap.example.com');
    await b.fill('username', 'ayse@example.com');
    await b.fill('password', 'gizli');
    await b.click('connect');
    await b.click('new-message');
    await b.fill('compose-to', 'ekip@example.com');
    await b.fill('compose-subject', 'Haftalık');
    await b.fill('compose-body', 'Cuma toplantısı 14:00');
    await b.goTo('/storage/notes');
    await b.waitFor('the editor again', async () => (await b.text('note-editor')) !== null);

    // "Sign out other devices" on the first computer; the second learns it at its next call.
    await a.serviceCall('POST', '/api/auth/sessions/revoke-others', { token });
    await second.driver.executeScript('window.__beforeForcedSignOut = true;');
    await b.click('editor-save');
    await b.waitFor('the page signed out anew', async () =>
      (await second.driver.executeScript('return !window.__beforeForcedSignOut && document.readyState === "complete";')) &&
      (await b.text('sign-in')) !== null,
    );

    // Another account on this computer is offered nothing.
    await b.reloadAt('/login');
    await b.submitSignIn('mehmet', 'parola456');
    await b.signedInAs('mehmet');
    await b.goTo('/storage/notes');
    await b.waitFor('the notes page', async () => (await b.text('notes-view')) !== null);
    assert.equal(await b.text('kept-work'), null);
    await b.signOut();

    await b.reloadAt('/login');
    await b.submitSignIn('ayse', 'parola123');
    await b.signedInAs('ayse');
    await b.waitFor('the kept text offered', async () => (await b.text('kept-item'))?.includes('Not: Rapor'));
    assert.ok((await b.texts('kept-item')).some((item) => item.startsWith('Mail: Haftalık')));
    await b.click('kept-restore');
    await b.waitFor('the text back in the editor', () =>
      second.driver.executeScript(`const box = document.querySelector('[data-test="editor-content"]'); return box && box.value === 'taslak\\nyarım kalan paragraf';`),
    );
    await b.click('editor-save');
    await b.waitFor('the kept text saved', async () => (await noteOnService(note.id)).content === 'taslak\nyarım kalan paragraf');

    // The mail waits for a mail session and opens once one is.
    await b.goTo('/server/mail');
    await b.waitFor('the waiting mail said', async () => (await b.text('mail-draft-waiting')) !== null);
    await b.click('open-session');
    await b.waitFor('the mail back in the form', () =>
      second.driver.executeScript(`const box = document.querySelector('[data-test="compose-body"]'); return box && box.value === 'Cuma toplantısı 14:00';`),
    );
    await b.click('compose-send');
    await b.waitFor('the mail sent', async () => (await b.text('flash')) === 'Gönderildi');
    const { sent } = await b.serviceCall('GET', '/__control/mail');
    assert.deepEqual(sent.map(({ to, subject, body }) => ({ to, subject, body })), [{ to: 'ekip@example.com', subject: 'Haftalık', body: 'Cuma toplantısı 14:00' }]);
  });
});
