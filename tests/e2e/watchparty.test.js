// A watch party in the real window against the fake service: the host creates a room, the page
// joins it on the watch-party hub and joins again after the service closes the connection with
// reconnect allowed; a guest asks to join, the host approves, and the guest's chat line reaches
// the host's window over the hub. A member's window plays the room's video and follows the
// host's play, pause and seek.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers, waitFor } from './lib/ui.js';

let session;
let driver;
let service;

// goTo moves through the router, as a click in the frame would (a reload on a deep route may land
// on /home).
const { texts, fill, goTo, signedInAs, submitSignIn, signOut, signInWindow } = pageHelpers(() => session);

// Clicks the element once it is there (found and clicked in one step, so a re-render in between
// cannot lose the click).
async function click(test) {
  await waitFor(`the element ${test}`, () =>
    driver.executeScript(
      `const element = document.querySelector('[data-test="' + arguments[0] + '"]');
      if (!element) return false;
      element.click();
      return true;`,
      test,
    ),
  );
}

async function call(method, path, { body, headers = {} } = {}) {
  const response = await fetch(service.url + path, {
    method,
    headers: { ...(body === undefined ? {} : { 'content-type': 'application/json' }), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${path}: HTTP ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

const party = () => call('GET', '/__control/watchparty');

// Makes a room named `name` from the lobby, as its host, and answers the room as the service holds it.
async function createRoom(name) {
  await goTo('/media/watch-party');
  await click('new-room');
  await fill('room-name', name);
  await click('create-room');
  return waitFor('the new room', async () => (await party()).rooms.find((candidate) => candidate.name === name));
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service } = session);
  await waitFor('the frame', async () => (await texts('app-shell')).length > 0);
  await goTo('/login');
  await submitSignIn('ayse', 'parola123');
  await signedInAs('ayse');
});

after(async () => {
  await session?.close();
});

test('a room survives a hub reconnect, and an approved guest chats with the host', async () => {
  await goTo('/media/watch-party');
  await click('new-room');
  await fill('room-name', 'Cuma Akşamı');
  await click('create-room');

  const { rooms } = await waitFor('the room', async () => ((await party()).rooms.length === 1 ? party() : null));
  const [room] = rooms;
  assert.equal(room.name, 'Cuma Akşamı');
  await waitFor('the room page', async () =>
    (await driver.executeScript('return location.pathname;')) === `/media/watch-party/${room.shortCode}`,
  );
  const host = room.members.find((member) => member.role === 'host');

  // The page joins the room on the hub once it is connected...
  const first = await waitFor('JoinRoom', async () => (await party()).joins.find((join) => join.arguments[0] === room.id));
  assert.deepEqual(first.arguments, [room.id, host.sessionToken]);

  // ...and again on the new connection after the service closes the old one.
  const closed = await call('POST', '/__control/hubs/watchparty/close', { body: { allowReconnect: true } });
  assert.equal(closed.closed, 1);
  const again = await waitFor('JoinRoom after the reconnect', async () =>
    (await party()).joins.find((join) => join.connectionId !== first.connectionId),
  );
  assert.deepEqual(again.arguments, [room.id, host.sessionToken]);
  await waitFor('the hub shown connected', async () => (await texts('hub-offline')).length === 0);

  // A guest asks to join; the host sees the request over the hub and approves it.
  const guest = await call('POST', `/api/watchparty/rooms/by-code/${room.shortCode}/join`, { body: { guestName: 'Misafir Deniz' } });
  assert.equal(guest.status, 'pending');
  await waitFor('the waiting guest', async () => (await texts('pending-member')).some((name) => name.startsWith('Misafir Deniz')));
  await click('approve');
  await waitFor('the approved guest', async () =>
    (await party()).rooms[0].members.find((member) => member.id === guest.memberId).status === 'approved',
  );
  await waitFor('the guest among the members', async () => (await texts('member')).some((name) => name.includes('Misafir Deniz')));

  await call('POST', `/api/watchparty/rooms/${room.id}/chat`, {
    body: { message: 'merhaba herkese' },
    headers: { 'X-WP-Token': guest.sessionToken },
  });
  await waitFor('the chat line', async () => (await texts('chat-line')).includes('Misafir Deniz: merhaba herkese'));
});

test('the chat follows new lines while read to its end, also past the 200 it keeps, and leaves a reader who scrolled up where they are', async () => {
  const room = await createRoom('Uzun Sohbet');
  await waitFor('the room joined on the hub', async () => (await party()).joins.some((join) => join.arguments[0] === room.id));
  const host = room.members.find((member) => member.role === 'host');
  const say = (message) => call('POST', `/api/watchparty/rooms/${room.id}/chat`, { body: { message }, headers: { 'X-WP-Token': host.sessionToken } });
  // The chat box: its last line, whether it is scrolled to its end, and the first line in sight with its place.
  const chat = () => driver.executeScript(
    `const box = document.querySelector('.wp-chat__list');
    const lines = [...box.querySelectorAll('[data-test="chat-line"]')];
    const top = box.getBoundingClientRect().top;
    const first = lines.find((line) => line.getBoundingClientRect().bottom > top);
    return {
      lines: lines.length, last: lines.at(-1)?.textContent.trim(), atEnd: box.scrollHeight - box.scrollTop - box.clientHeight <= 2,
      first: first?.textContent.trim(), at: first?.getBoundingClientRect().top,
    };`);

  // Past the 200 lines it keeps, longer lines come: each one makes the chat taller than the
  // line it drops.
  for (let n = 1; n <= 200; n++) await say(`mesaj ${n}`);
  for (let n = 201; n <= 205; n++) await say(`mesaj ${n} ${'uzun bir satır '.repeat(20)}`);
  await waitFor('the last line at the end', async () => {
    const seen = await chat();
    return seen.last?.startsWith('ayse: mesaj 205') && seen.atEnd && seen;
  });
  assert.equal((await chat()).lines, 200);

  // Scrolled up to read: new lines leave what the reader looks at in its place.
  await driver.executeScript(`document.querySelector('.wp-chat__list').scrollTop = 200;`);
  const reading = await chat();
  assert.ok(!reading.atEnd);
  await say('mesaj 206');
  await say('mesaj 207');
  await waitFor('the newest line', async () => (await chat()).last === 'ayse: mesaj 207');
  const after = await chat();
  assert.equal(after.first, reading.first);
  assert.ok(Math.abs(after.at - reading.at) < 1, `${reading.first} at ${reading.at}, then at ${after.at}`);
  assert.ok(!after.atEnd);

  // Back at the end, it follows again.
  await driver.executeScript(`const box = document.querySelector('.wp-chat__list'); box.scrollTop = box.scrollHeight;`);
  await say('mesaj 208');
  await waitFor('the line followed', async () => {
    const seen = await chat();
    return seen.last === 'ayse: mesaj 208' && seen.atEnd;
  });
});

test('signing out forgets the room token: the room link next opens as a guest, then as the next user, never as the host', async () => {
  const room = await createRoom('Ayşe’nin Odası');
  const roomPath = `/media/watch-party/${room.shortCode}`;
  await waitFor('the host badge', async () => (await texts('host-badge')).length === 1);
  const tokenKey = `wp_token_${room.shortCode}`;
  const stored = () => driver.executeScript('return localStorage.getItem(arguments[0]);', tokenKey);
  assert.ok(await stored(), 'the room token is kept while signed in');

  await signOut();
  // The sign-out ends on the home page; the room link is opened after that.
  await waitFor('the home page', async () => (await driver.executeScript('return location.pathname;')) === '/home');
  await waitFor('the room token gone', async () => (await stored()) === null);
  await goTo(roomPath);
  await waitFor('the guest form', async () => (await texts('guest-form')).length === 1);
  assert.deepEqual(await texts('host-badge'), []);

  // Another user who opens the link joins as themselves.
  await goTo('/login');
  await submitSignIn('mehmet', 'parola456');
  await signedInAs('mehmet');
  await goTo(roomPath);
  await waitFor('mehmet among the members', async () =>
    (await party()).rooms.find((candidate) => candidate.id === room.id).members.some((member) => member.name === 'mehmet'),
  );
  const members = (await party()).rooms.find((candidate) => candidate.id === room.id).members;
  assert.deepEqual(
    members.filter((member) => member.role === 'host').map((member) => member.name),
    ['ayse'],
  );
  // Waiting for the host's approval, as any newcomer does.
  await waitFor('the waiting screen', async () => (await texts('pending')).length === 1);
  assert.deepEqual(await texts('host-badge'), []);
});

// A silent 10-second WebM made by GStreamer, the media stack the window plays with.
function testVideo() {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-wp-'));
  try {
    const file = join(dir, 'film.webm');
    execFileSync('gst-launch-1.0', [
      '-q', 'videotestsrc', 'num-buffers=300', '!', 'video/x-raw,width=160,height=120,framerate=30/1',
      '!', 'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${file}`,
    ]);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("a member's window plays the room's video and follows the host's play, pause and seek", async () => {
  // The host is ayse on another computer, driven through the service; the window is mehmet's.
  const { token: hostBearer } = await call('POST', '/__control/accounts/sign-in/ayse');
  const form = new FormData();
  form.append('file', new Blob([testVideo()], { type: 'video/webm' }), 'film.webm');
  const uploaded = await fetch(`${service.url}/api/storage/upload`, { method: 'POST', headers: { authorization: `Bearer ${hostBearer}` }, body: form });
  assert.equal(uploaded.status, 200);
  const bearer = { authorization: `Bearer ${hostBearer}` };
  const { items } = await call('GET', '/api/storage/items', { headers: bearer });
  const film = items.find((item) => item.name === 'film.webm');
  const room = await call('POST', '/api/watchparty/rooms', { body: { name: 'Film Gecesi', requireApproval: false }, headers: bearer });
  const host = await call('POST', `/api/watchparty/rooms/by-code/${room.shortCode}/join`, { body: {}, headers: bearer });
  const asHost = { 'X-WP-Token': host.sessionToken };
  await call('POST', `/api/watchparty/rooms/${room.id}/file`, { body: { fileId: film.id }, headers: asHost });

  await signInWindow('mehmet');
  await goTo(`/media/watch-party/${room.shortCode}`);
  const player = () =>
    driver.executeScript(`const v = document.querySelector('[data-test="player"]');
      const e = document.querySelector('[data-test="player-error"]');
      return v && { ready: v.readyState, paused: v.paused, time: v.currentTime, src: v.getAttribute('src'), error: e ? e.textContent : null };`);
  const loaded = await waitFor('the video loaded in the member\'s window', async () => {
    const state = await player();
    assert.equal(state?.error ?? null, null, 'the player shows no load error');
    return state && state.ready >= 2 && state;
  });
  assert.match(loaded.src, /\?wpToken=/);
  assert.equal(loaded.paused, true);

  const playback = (body) => call('POST', `/api/watchparty/rooms/${room.id}/playback`, { body: { rate: 1, ...body }, headers: asHost });
  await playback({ playing: true, time: 3 });
  await waitFor('playing from about 3 s', async () => {
    const state = await player();
    return !state.paused && state.time >= 2.5;
  });
  await playback({ playing: false, time: 6 });
  await waitFor('paused at 6 s', async () => {
    const state = await player();
    return state.paused && Math.abs(state.time - 6) < 0.6;
  });
  await playback({ playing: false, time: 1.5 });
  await waitFor('moved back to 1.5 s', async () => {
    const state = await player();
    return state.paused && Math.abs(state.time - 1.5) < 0.6;
  });
});
