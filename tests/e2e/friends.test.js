// Friends and chat in the real window against the fake online service: a message from a friend
// raises a toast and the badge, the reply goes from the drawer, and the friend's read turns the
// reply's tick into "Okundu"; the drawer opened again on a chat hands the keys to its box; a
// screenshot pasted into the box is sent as a file, and what the desktop's clipboard offers
// decides a paste: text pastes as text, an image alone (beside HTML, or as a JPEG) goes as a
// file, and a middle click pastes the text selected last, never the clipboard's image.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { sha256 } from './lib/bytes.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { encodeRgbaPng } from './lib/png.js';
import { pageHelpers } from './lib/ui.js';
import { offerOnClipboard, offerTargetsOnClipboard, onWindow, waitUntilOffered } from './lib/x11.js';

const WAIT_MS = 15_000;

let session;
let driver;
let fake;
let token;

const { waitFor, text, texts, click, fill, serviceCall, signInWindow, reloadAt } = pageHelpers(() => session, { waitMs: WAIT_MS });

before(async () => {
  session = await launchWithFakeService();
  ({ driver, fake } = session);
});

after(async () => {
  await session?.close();
});

// Waits until element `name` reads `expected`; a timeout names what it read last.
const waitForText = (what, name, expected) =>
  waitFor(what, async () => {
    const seen = await text(name);
    if (seen !== expected) throw new Error(`read ${JSON.stringify(seen)}`);
    return true;
  });

const bubbles = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="bubble"]')].map((b) => {
      const tick = b.querySelector('[data-test="tick"]');
      const body = b.querySelector('[data-test="bubble-text"]');
      return { text: body ? body.textContent : '', tick: tick ? tick.getAttribute('title') : null };
    });`,
  );

test('a friend’s message shows a toast and the badge; the reply from the drawer is marked read', async () => {
  token = await signInWindow('ayse');
  await serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
  const { token: mehmet } = await serviceCall('POST', '/__control/accounts/sign-in/mehmet');
  await waitFor('the window on the hub', async () => (await fake.hubConnections()).some((c) => c.accessToken === token));

  await serviceCall('POST', '/__control/chat/send', { body: { senderId: 2, receiverId: 1, content: 'Merhaba <b>Ayşe</b>' } });
  await waitFor('the toast', async () => (await text('toast'))?.includes('Merhaba <b>Ayşe</b>'));
  assert.equal(await text('toast-title'), 'mehmet');
  await waitForText('the friends badge', 'friends-button', '1');

  await click('friends-button');
  await waitFor('the friend row', async () => (await text('friend-row'))?.includes('mehmet'));
  await click('friend-row');
  await waitFor('the message in the chat', async () => (await bubbles()).some((b) => b.text === 'Merhaba <b>Ayşe</b>'));
  await waitForText('the badge cleared', 'friends-button', '');

  await fill('chat-input', 'Selam Mehmet');
  await driver.executeScript(
    `document.querySelector('[data-test="chat-input"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
  );
  await waitFor('the reply delivered', async () => (await bubbles()).some((b) => b.text === 'Selam Mehmet' && b.tick === 'İletildi'));
  assert.equal((await bubbles()).filter((b) => b.text === 'Selam Mehmet').length, 1);
  const seen = await serviceCall('GET', '/api/chat/messages/1?limit=50', { token: mehmet });
  assert.deepEqual(
    seen.messages.map((m) => [m.senderId, m.content, m.isRead]),
    [[2, 'Merhaba <b>Ayşe</b>', true], [1, 'Selam Mehmet', false]],
  );

  await serviceCall('POST', '/api/chat/read/1', { token: mehmet });
  await waitFor('the reply read', async () => (await bubbles()).some((b) => b.text === 'Selam Mehmet' && b.tick === 'Okundu'));
});

// The drawer's backdrop is the layer Escape and a click beside close; the chat's draft is not in
// it, so the draft is kept for the chat rather than watched by the backdrop.
test('a message typed in the drawer outlives Escape and a click beside the drawer', async () => {
  const drawerShown = async () => (await texts('popover-friends')).length > 0;
  const openChat = async () => {
    if (!(await drawerShown())) await click('friends-button');
    await waitFor('the drawer', drawerShown);
    if (!(await texts('chat-input')).length) await click('friend-row');
    await waitFor('the chat box', async () => (await texts('chat-input')).length > 0);
  };
  const draft = () => driver.executeScript(`return document.querySelector('[data-test="chat-input"]').value;`);

  await openChat();
  await fill('chat-input', 'Yarın sinemaya?');
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'key', 'Escape');
  await waitFor('the drawer closed by Escape', async () => !(await drawerShown()));
  await openChat();
  assert.equal(await draft(), 'Yarın sinemaya?');
  // Opened again on the same chat, the keys go to its box, not to the top bar's button.
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', 'X');
  await waitFor('the typed X in the chat box', async () => (await draft()).includes('X'));
  await fill('chat-input', 'Yarın sinemaya?');

  await driver.executeScript(
    `const target = document.elementFromPoint(innerWidth - 20, innerHeight - 20);
    for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: innerWidth - 20, clientY: innerHeight - 20 }));`,
  );
  await waitFor('the drawer closed by a click beside it', async () => !(await drawerShown()));
  await openChat();
  assert.equal(await draft(), 'Yarın sinemaya?');
});

// A key in the chat box costs what it costs in a plain field: the 500 messages above it are not
// drawn again, so none of their times is written out again while the user types.
test('keys typed beside 500 messages draw none of them again', async () => {
  await serviceCall('POST', '/__control/chat/send', { body: { senderId: 2, receiverId: 1, content: 'geçmiş', count: 498 } });
  // A new page reads the chat afresh.
  await reloadAt('/home');
  await click('friends-button');
  await waitFor('the friend row', async () => (await text('friend-row'))?.includes('mehmet'));
  await click('friend-row');
  await waitFor('the chat box', async () => (await texts('chat-input')).length > 0);
  const bubbleCount = () => driver.executeScript(`return document.querySelectorAll('[data-test="bubble"]').length;`);
  // Older pages come as the list is scrolled to its top.
  await waitFor(
    '500 messages',
    async () => {
      const count = await bubbleCount();
      if (count >= 500) return true;
      await driver.executeScript(`const list = document.querySelector('[data-test="messages"]'); list.scrollTop = 0; list.dispatchEvent(new Event('scroll'));`);
      throw new Error(`${count} messages`);
    },
    60_000,
  );
  await driver.executeScript(`
    window.__timesWritten = 0;
    const count = (fn) => function (...args) { window.__timesWritten++; return fn.apply(this, args); };
    Date.prototype.toLocaleTimeString = count(Date.prototype.toLocaleTimeString);
    Date.prototype.toLocaleDateString = count(Date.prototype.toLocaleDateString);
    const format = Object.getOwnPropertyDescriptor(Intl.DateTimeFormat.prototype, 'format');
    Object.defineProperty(Intl.DateTimeFormat.prototype, 'format', { configurable: true, get() { return count(format.get.call(this)); } });
    document.querySelector('[data-test="chat-input"]').focus();`);
  const typed = 'bugun aksam bulusalim mi';
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', '--delay', '20', typed);
  await waitFor('the typed text', async () => {
    const value = await driver.executeScript(`return document.querySelector('[data-test="chat-input"]').value;`);
    if (value !== typed) throw new Error(JSON.stringify(value));
    return true;
  });
  assert.equal(await driver.executeScript('return window.__timesWritten;'), 0);
  assert.equal(await bubbleCount(), 500);
});

// A screenshot tool leaves only an image/png on the clipboard: WebKit hands the page a paste with
// nothing in it, and the image must still go.
test('a screenshot pasted with Ctrl+V in the chat box goes to the friend as an image file', async () => {
  const screenshot = encodeRgbaPng(6, 2, Buffer.alloc(6 * 2 * 4, 0xa5));
  const owner = offerOnClipboard(session.desktop.env, screenshot, 'image/png');
  try {
    if (!(await texts('chat-input')).length) {
      await click('friends-button');
      await click('friend-row');
    }
    await waitFor('the chat box', async () => (await texts('chat-input')).length > 0);
    await driver.executeScript(`document.querySelector('[data-test="chat-input"]').focus();`);
    await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'key', 'ctrl+v');
    const upload = await waitFor('the pasted image at the service', async () => (await fake.uploads()).find((entry) => entry.path === '/api/chat/messages/file'));
    assert.deepEqual(upload.fields, [['receiverId', '2']]);
    const [{ fileName, contentType, sha256: hash }] = upload.files;
    assert.deepEqual({ fileName, contentType, hash }, { fileName: 'görüntü.png', contentType: 'image/png', hash: sha256(screenshot) });
  } finally {
    owner.kill();
  }
  // Text on the clipboard is pasted into the box as before, and nothing is sent.
  const uploads = (await fake.uploads()).length;
  const textOwner = offerOnClipboard(session.desktop.env, ' yapıştırılan metin', 'UTF8_STRING');
  try {
    await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'key', 'ctrl+v');
    await waitFor('the text in the box', () => driver.executeScript(`return document.querySelector('[data-test="chat-input"]').value.endsWith(' yapıştırılan metin');`));
    assert.equal((await fake.uploads()).length, uploads);
  } finally {
    textOwner.kill();
  }
});

const WINDOW = 'Trevix Orvane Desk';
const chatUploads = async () => (await fake.uploads()).filter((entry) => entry.path === '/api/chat/messages/file');
const chatBox = () => driver.executeScript(`return document.querySelector('[data-test="chat-input"]').value;`);

// The chat box open, empty and focused.
async function emptyChatBox() {
  if (!(await texts('chat-input')).length) {
    await click('friends-button');
    await click('friend-row');
  }
  await waitFor('the chat box', async () => (await texts('chat-input')).length > 0);
  await driver.executeScript(`const box = document.querySelector('[data-test="chat-input"]');
    box.value = ''; box.dispatchEvent(new Event('input')); box.focus();`);
}

// Runs `paste` once the given owners of the clipboard and the selection hold them, and stops them
// afterwards.
async function withOffers(starting, paste) {
  const owners = await Promise.all(starting);
  try {
    await paste();
  } finally {
    for (const owner of owners) owner.kill();
  }
}

// A while for a wrong upload to show, which the page would start at once.
async function noUploadSince(count) {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual((await chatUploads()).slice(count), []);
}

test('a middle click in the chat box pastes the text selected last, not the screenshot on the clipboard', async () => {
  await emptyChatBox();
  const uploads = (await chatUploads()).length;
  const screenshot = encodeRgbaPng(4, 4, Buffer.alloc(4 * 4 * 4, 0x3c));
  await withOffers(
    [offerOnClipboard(session.desktop.env, screenshot, 'image/png'), offerOnClipboard(session.desktop.env, 'seçili satır', 'UTF8_STRING', 'primary')],
    async () => {
      await waitUntilOffered(session.desktop.env, 'image/png');
      await waitUntilOffered(session.desktop.env, 'UTF8_STRING', { selection: 'primary' });
      const [x, y] = await driver.executeScript(`const box = document.querySelector('[data-test="chat-input"]').getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`);
      await onWindow(session.desktop.display, WINDOW, 'mousemove', '--window', '%window', String(x), String(y), 'click', '2');
      await waitFor('the selected text in the box', async () => (await chatBox()) === 'seçili satır' || [await chatBox()]);
      await noUploadSince(uploads);
    },
  );
});

test('Ctrl+V pastes text offered beside an image as text, and sends an image offered without text', async () => {
  const png = encodeRgbaPng(3, 2, Buffer.alloc(3 * 2 * 4, 0x5a));
  const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from('JFIF fotoğraf')]);
  const cases = [
    { name: 'text and a PNG', offers: { UTF8_STRING: 'yazı ve görüntü', 'image/png': png }, text: 'yazı ve görüntü' },
    { name: 'HTML and a PNG, as a browser copies an image', offers: { 'text/html': '<img src="https://example.com/a.png">', 'image/png': png }, file: ['görüntü.png', 'image/png', png] },
    { name: 'a JPEG alone', offers: { 'image/jpeg': jpeg }, file: ['görüntü.jpg', 'image/jpeg', jpeg] },
  ];
  for (const c of cases) {
    await emptyChatBox();
    const uploads = (await chatUploads()).length;
    await withOffers([offerTargetsOnClipboard(session.desktop.env, c.offers)], async () => {
      await onWindow(session.desktop.display, WINDOW, 'key', 'ctrl+v');
      if (c.text) {
        await waitFor(`${c.name}: the text in the box`, async () => (await chatBox()) === c.text || [await chatBox()]);
        await noUploadSince(uploads);
        return;
      }
      const upload = await waitFor(`${c.name}: the file at the service`, async () => (await chatUploads())[uploads]);
      const [fileName, contentType, bytes] = c.file;
      const [sent] = upload.files;
      assert.deepEqual([sent.fileName, sent.contentType, sent.sha256], [fileName, contentType, sha256(bytes)], c.name);
      await noUploadSince(uploads + 1);
      assert.equal(await chatBox(), '', c.name);
    });
  }
});
