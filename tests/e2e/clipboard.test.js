// Clipboard sharing in the real window against the fake service, with xclip as another program
// on the same X display: a copy there reaches the pool and the clipboard tab, "Kopyala" puts a
// pool image on the desktop's clipboard pixel for pixel, and with "Oto al" an item another
// device adds lands on the clipboard by itself. A secret the program copies is marked as one and
// never sent; an image too large for the receivers is refused, and the user is told.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { sha256 } from './lib/bytes.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { decodeRgbaPng, encodeRgbaPng, pngClaiming } from './lib/png.js';
import { pageHelpers, storeSignIn } from './lib/ui.js';
import { offerOnClipboard } from './lib/x11.js';

let session;
let driver;
let service;
let token;
let own;
let phone;
const owners = [];

const { waitFor, reloadAt } = pageHelpers(() => session, { waitMs: 20_000 });

async function api(method, path, { device, body, raw } = {}) {
  const headers = { authorization: `Bearer ${token}` };
  if (device) Object.assign(headers, { 'x-sync-device': String(device.id), 'x-sync-key': device.key });
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (raw !== undefined) headers['content-type'] = 'application/octet-stream';
  const response = await fetch(`${service.url}/api${path}`, { method, headers, body: raw ?? (body === undefined ? undefined : JSON.stringify(body)) });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// xclip owning the clipboard with `bytes` until it is stopped (or another program takes it).
function xclipIn(bytes, target) {
  owners.push(offerOnClipboard(session.desktop.env, bytes, target));
}

function xclipOut(target) {
  return new Promise((resolve) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-t', target, '-o'], { env: session.desktop.env, stdio: ['ignore', 'pipe', 'ignore'] });
    const parts = [];
    child.stdout.on('data', (part) => parts.push(part));
    child.on('close', () => resolve(Buffer.concat(parts)));
  });
}

const exists = (test) => driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, test);
const click = (selector) => driver.executeScript(`document.querySelector(arguments[0]).click();`, selector);
const listedIds = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="clip-item"]')].map((e) => Number(e.dataset.id));`);

async function showTab() {
  await reloadAt('/storage/clipboard');
  await waitFor('the clipboard tab', () => exists('clipboard-tab'));
  await waitFor('the loaded pool', async () => !(await exists('clip-loading')));
}

async function switchOn(test) {
  await waitFor(`${test} ready`, () => driver.executeScript(`const b = document.querySelector('[data-test="' + arguments[0] + '"]'); return b && !b.disabled;`, test));
  await click(`[data-test="${test}"]`);
  await waitFor(`${test} on`, () => driver.executeScript(`return document.querySelector('[data-test="' + arguments[0] + '"]').dataset.on === 'true';`, test));
}

function picture(width, height, seed) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) pixels.set([(i * seed) & 0xff, (i + seed) & 0xff, 200, i % 2 ? 128 : 255], i * 4);
  return pixels;
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, service } = session);
  // Signed in as the fake's ayse: the page finds the token where it keeps it.
  token = await storeSignIn(session, 'ayse');
  // This computer and a phone are devices of ayse.
  const registered = await invokeInPage(driver, 'sync_register', {
    token,
    api: service.url,
    name: 'e2e laptop',
    platform: 'linux',
    replaceDeviceId: null,
    roots: [],
    mirrorRoot: null,
  });
  assert.ok(registered.ok, registered.error);
  own = registered.value.deviceId;
  const answer = await api('POST', '/sync/devices', { body: { name: 'phone', platform: 'android', replaceDeviceId: null, fingerprint: 'phone' } });
  phone = { id: answer.device.id, key: answer.deviceKey };
  await showTab();
});

after(async () => {
  for (const child of owners) if (child.exitCode === null) child.kill();
  await session?.close();
});

test('with "Oto gönder" on, a text copied in another program reaches the pool and the tab', async () => {
  await switchOn('clip-auto-send');
  const copied = `xclip'ten kopya ${Date.now()}`;
  xclipIn(copied, 'UTF8_STRING');
  const item = await waitFor('the item at the service', async () => (await api('GET', '/sync/clipboard')).find((i) => i.text === copied));
  assert.equal(item.deviceId, own);
  await click('[data-test="clip-refresh"]');
  await waitFor('the item in the tab', async () => (await listedIds()).includes(item.id));
});

test('"Kopyala" on an image puts the same pixels on the clipboard', async () => {
  const pixels = picture(6, 4, 7);
  const png = encodeRgbaPng(6, 4, pixels);
  await api('PUT', `/sync/blocks/${sha256(png)}`, { device: phone, raw: png });
  const image = await api('POST', '/sync/clipboard', {
    device: phone,
    body: { kind: 'image', mime: 'image/png', fileName: 'pano.png', size: png.length, hash: sha256(png), blocks: [sha256(png)] },
  });
  await click('[data-test="clip-refresh"]');
  await waitFor('the image in the tab', async () => (await listedIds()).includes(image.id));
  await click(`[data-test="clip-item"][data-id="${image.id}"] [data-test="clip-action"]`);
  const taken = await waitFor('the image on the clipboard', async () => {
    const bytes = await xclipOut('image/png');
    return bytes.length > 0 ? decodeRgbaPng(bytes) : null;
  });
  assert.equal(taken.width, 6);
  assert.equal(taken.height, 4);
  assert.deepEqual(taken.pixels, pixels);
});

test('with "Oto al" on, a text another device adds lands on the clipboard', async () => {
  await switchOn('clip-auto-receive');
  await waitFor('the notification hub', async () => (await session.fake.hubConnections()).length > 0);
  const text = `telefondan ${Date.now()}`;
  await api('POST', '/sync/clipboard', { device: phone, body: { kind: 'text', text } });
  await waitFor('the text on the clipboard', async () => (await xclipOut('UTF8_STRING')).toString() === text);
  // Sending has been on all along: what came from the pool (the image before, this text now)
  // was never sent back as this computer's own.
  const mine = (await api('GET', '/sync/clipboard')).filter((i) => i.deviceId === own);
  assert.equal(mine.filter((i) => i.kind === 'image' || i.text === text).length, 0);
});

const flashText = () => driver.executeScript(`return document.querySelector('[data-test="sync-flash"]')?.textContent ?? '';`);

test('a secret the program copies is offered as one and not sent', async () => {
  const secret = `2fa gizli ${Date.now()}`;
  const written = await invokeInPage(driver, 'clip_write_text', { text: secret, sensitive: true });
  assert.ok(written.ok, written.error);
  assert.equal((await xclipOut('UTF8_STRING')).toString(), secret);
  assert.equal((await xclipOut('x-kde-passwordManagerHint')).toString(), 'secret');
  const sent = await invokeInPage(driver, 'clip_send_now', {});
  assert.equal(sent.ok, false);
  assert.equal(sent.error, 'Panodaki metin gizli; gönderilmez');
  // The watcher, sending all along, takes the next plain text but never the secret.
  const plain = `açık ${Date.now()}`;
  assert.ok((await invokeInPage(driver, 'clip_write_text', { text: plain })).ok);
  await waitFor('the plain text at the service', async () => (await api('GET', '/sync/clipboard')).some((i) => i.text === plain));
  assert.ok(!(await api('GET', '/sync/clipboard')).some((i) => i.text === secret));
});

test('an image too large for the receivers is refused before decoding, and the user is told', async () => {
  const images = async () => (await api('GET', '/sync/clipboard')).filter((i) => i.deviceId === own && i.kind === 'image').length;
  const before = await images();
  xclipIn(pngClaiming(12000, 12000), 'image/png');
  await waitFor('the image offered', async () => (await xclipOut('image/png')).length > 0);
  // The window keeps answering while the watcher looks at it.
  for (let i = 0; i < 3; i++) assert.ok((await invokeInPage(driver, 'sync_status', {})).ok);
  await click('[data-test="clip-send-now"]');
  await waitFor('the refusal shown', async () => (await flashText()).includes('Görsel 64 megapikselden büyük'));
  assert.equal(await images(), before);
});
