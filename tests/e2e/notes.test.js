// Notes in the real window against the fake online service: a note encrypted with a password
// survives a reload, opens only with the right password (told in the prompt), and a colour change
// alone keeps its encrypted content; a double click on a new folder's "Kaydet" makes one folder;
// a burst of typing at 75 keys a second on a page full of cards, saved at once, is saved whole;
// thousands of notes draw only the cards on screen, and rows measured as they come into view
// leave what the user looks at where it is.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { onWindow } from './lib/x11.js';
import { pageHelpers } from './lib/ui.js';

const WAIT_MS = 15_000;

let session;
let token;

const { waitFor, text, click, fill, reloadAt, goTo, serviceCall, signInWindow } = pageHelpers(() => session, { waitMs: WAIT_MS });

// The view's outcome line, shown beside the buttons of an open dialog, else on the page.
const flashNow = async () => (await text('dialog-flash')) ?? (await text('flash'));
const flashed = (expected) => waitFor(`the flash "${expected}"`, async () => (await flashNow()) === expected);

before(async () => {
  session = await launchWithFakeService();
});

after(async () => {
  await session?.close();
});

test('an encrypted note opens only with its password and keeps its content through a colour change', async () => {
  token = await signInWindow('ayse');

  await goTo('/storage/notes');
  await click('new-note');
  await fill('editor-title', 'Kasa');
  await fill('editor-content', 'gizli #sır');
  await fill('editor-password', 'pw');
  await click('editor-save');
  // Key derivation takes a moment on a loaded machine.
  await waitFor('the created note', async () => (await flashNow())?.startsWith('Oluşturuldu'), 30_000);
  // The editor stays open on the new note with an empty content box, and says why.
  await waitFor('the kept-content hint', async () => (await text('editor-encrypted-hint'))?.includes('Şifreli içerik saklanıyor'));
  await click('editor-close');
  const [stored] = await serviceCall('GET', '/api/notes', { token: token });
  assert.match(stored.content, /^\[ENC:v1\][A-Za-z0-9+/]+=*$/);
  assert.ok(!stored.content.includes('gizli'));

  await reloadAt('/home');
  await waitFor('ayse in the top bar', async () => (await text('profile-button')) === 'ayse');
  await goTo('/storage/notes');
  await waitFor('the encrypted card', async () => (await text('note-card'))?.includes('Şifreli not'));
  await click('note-card');
  await fill('prompt-password', 'yanlış');
  await click('prompt-open');
  // Said in the prompt the user is looking at.
  await waitFor('"Yanlış şifre" in the prompt', async () => (await text('prompt-error')) === 'Yanlış şifre');
  await fill('prompt-password', 'pw');
  await click('prompt-open');
  await waitFor('the opened note', async () => (await text('viewer-content')) === 'gizli #sır', 30_000);

  await click('viewer-edit');
  await waitFor('the editor', async () => (await text('note-editor')) !== null);
  await click('color-#d63031');
  await click('editor-save');
  await flashed('Not güncellendi');
  const [after] = await serviceCall('GET', '/api/notes', { token: token });
  assert.equal(after.color, '#d63031');
  assert.equal(after.content, stored.content);
});

test('a double click on "Kaydet" of a new folder makes one folder', async () => {
  await goTo('/storage/notes');
  await click('new-folder');
  await fill('folder-name', 'Çift');
  // Two clicks in one go, faster than any hand: the second finds the save under way.
  await session.driver.executeScript(`const save = document.querySelector('[data-test="folder-save"]'); save.click(); save.click();`);
  await flashed('Klasör oluşturuldu');
  const folders = await serviceCall('GET', '/api/notes/folders', { token: token });
  assert.deepEqual(folders.map((folder) => folder.name).filter((name) => name === 'Çift'), ['Çift']);
});

test('a burst of typing at 75 keys a second on a page full of notes, saved at once, is saved key for key', async () => {
  // Cards with their buttons and tooltips, all on the page behind the editor.
  for (let i = 0; i < 20; i++) {
    await serviceCall('POST', '/api/notes', { token, body: { title: `Not ${i}`, content: `içerik #etiket${i}`, color: '#6c5ce7' } });
  }
  await reloadAt('/storage/notes');
  await waitFor('the cards', async () => (await session.driver.executeScript(`return document.querySelectorAll('[data-test="note-card"]').length;`)) >= 20);
  await click('new-note');
  await waitFor('the editor', async () => (await text('note-editor')) !== null);
  await session.driver.executeScript(`document.querySelector('[data-test="editor-content"]').focus();`);
  const [x, y] = await session.driver.executeScript(
    `const box = document.querySelector('[data-test="editor-save"]').getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
  );
  const sentence = 'Toplanti notlari: butce, takvim ve ekip; karar haftaya kaldi. ';
  const typed = `${sentence.repeat(5)}Bitti`;
  // The click on "Kaydet" follows the last key as a hand would, without waiting for the field.
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', '--delay', '13', typed);
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'mousemove', '--window', '%window', String(x), String(y), 'click', '1');
  await waitFor('the created note', async () => (await flashNow())?.startsWith('Oluşturuldu'));
  const notes = await serviceCall('GET', '/api/notes', { token });
  const [saved] = notes.filter((note) => note.content.startsWith('Toplanti')).map((note) => note.content);
  assert.equal(saved, typed);
});

test('thousands of notes draw only the cards on screen, and scrolling up to rows not yet measured moves nothing on screen', async () => {
  // Cards of many heights: a preview of one to a few lines, some with line breaks and tags.
  const bodies = ['kısa', 'orta uzunlukta bir not, iki satır kadar tutan bir içerik', `${'uzun '.repeat(40)}#uzun`, 'satır\nsatır\nsatır\nsatır'];
  for (let start = 0; start < 2000; start += 100) {
    await Promise.all(Array.from({ length: 100 }, (_, i) =>
      serviceCall('POST', '/api/notes', { token, body: { title: `Çok ${start + i}`, content: bodies[(start + i) % 7 % 4], color: '#00b894' } })));
  }
  await reloadAt('/storage/notes');
  const cardCount = () => session.driver.executeScript(`return document.querySelectorAll('[data-test="note-card"]').length;`);
  await waitFor('the cards', async () => (await cardCount()) > 0);
  assert.ok((await cardCount()) < 100, `${await cardCount()} cards drawn`);

  // Scrolls the notes pane to `top` or by `by` and, once the page has drawn and measured what came
  // into view, tells where the card titled `title` (else the first wholly on screen) stands.
  const scrollAndLook = (where, title) => session.driver.executeAsyncScript(
    `const [where, title, done] = arguments;
    const pane = document.querySelector('.notes__main');
    if ('top' in where) pane.scrollTop = where.top; else pane.scrollTop += where.by;
    const look = () => {
      const paneTop = pane.getBoundingClientRect().top;
      const cards = [...document.querySelectorAll('[data-test="note-card"]')];
      const titleOf = (card) => card.querySelector('.notes__card-title').textContent;
      const card = cards.find((c) => (title ? titleOf(c) === title : c.getBoundingClientRect().top >= paneTop));
      done(card ? { title: titleOf(card), top: card.getBoundingClientRect().top, cards: cards.length } : null);
    };
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(look)));`,
    where, title ?? null,
  );
  const middle = await session.driver.executeScript(`return document.querySelector('.notes__main').scrollHeight / 2;`);
  const seen = await scrollAndLook({ top: middle });
  assert.ok(seen.cards < 100, `${seen.cards} cards drawn in the middle`);
  assert.ok(Number(seen.title.slice(4)) > 300, `the middle shows ${seen.title}`);
  // Up by a row or so: the same card stays on screen, lower by just what was scrolled, however
  // tall the rows drawn above it turned out to be.
  const moved = await scrollAndLook({ by: -200 }, seen.title);
  assert.ok(moved && Math.abs(moved.top - (seen.top + 200)) < 1, `${seen.title} at ${seen.top}, then at ${moved?.top}`);
});

// The notes page kept alive while the user is elsewhere, read again when shown.
test('a read again that fails keeps the notes listed and says so, and "Tekrar dene" brings the list', async () => {
  const mehmet = await signInWindow('mehmet');
  for (const title of ['Bir', 'İki', 'Üç']) await serviceCall('POST', '/api/notes', { token: mehmet, body: { title, content: title, color: '#6c5ce7' } });
  await goTo('/storage/notes');
  const titles = () => session.driver.executeScript(
    `return [...document.querySelectorAll('[data-test="note-card"] .notes__card-title')].map((e) => e.textContent).sort();`);
  await waitFor('the three notes', async () => (await titles()).length === 3);

  await goTo('/home');
  await serviceCall('POST', '/__control/failures', { body: { path: '/api/notes', method: 'GET', status: 503, body: { error: 'Bakımda' }, times: 1 } });
  await goTo('/storage/notes');
  await waitFor('the notice', async () => (await text('list-read-failed'))?.includes('Liste yenilenemedi'));
  assert.deepEqual(await titles(), ['Bir', 'Üç', 'İki'].sort());
  assert.equal(await text('empty'), null);

  await serviceCall('POST', '/api/notes', { token: mehmet, body: { title: 'Dört', content: 'dört', color: '#6c5ce7' } });
  await click('list-read-retry');
  await waitFor('the four notes', async () => (await titles()).length === 4);
  assert.equal(await text('list-read-failed'), null);
});

test('the notes list keeps its scroll place when shown again', async () => {
  const mehmet = await signInWindow('mehmet');
  await Promise.all(Array.from({ length: 60 }, (_, i) =>
    serviceCall('POST', '/api/notes', { token: mehmet, body: { title: `Kaydır ${i}`, content: 'satır\nsatır\nsatır', color: '#00b894' } })));
  await goTo('/storage/notes');
  await waitFor('the sixty notes', async () => Number((await text('all-notes'))?.match(/\d+$/)?.[0]) >= 60);
  // Where the pane is scrolled and which card is first in sight, at what height, once the page
  // has drawn and measured what is on screen.
  const look = (scrollTo) => session.driver.executeAsyncScript(
    `const [scrollTo, done] = arguments;
    const pane = document.querySelector('.notes__main');
    if (!pane || !pane.isConnected) return done(null);
    if (scrollTo !== null) pane.scrollTop = scrollTo;
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => {
      const paneTop = pane.getBoundingClientRect().top;
      const card = [...document.querySelectorAll('[data-test="note-card"]')].find((c) => c.getBoundingClientRect().top >= paneTop);
      done(card ? { top: pane.scrollTop, title: card.querySelector('.notes__card-title').textContent, at: card.getBoundingClientRect().top } : null);
    })));`, scrollTo);
  await look(900);
  const seen = await look(null);
  assert.ok(seen.top > 500, `scrolled to ${seen.top}`);

  await goTo('/home');
  await goTo('/storage/notes');
  // Shown again with nothing changed: the same card where it was.
  const back = await waitFor('the notes pane in the document', () => look(null));
  assert.deepEqual(back, seen);
});
