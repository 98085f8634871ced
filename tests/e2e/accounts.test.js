// Accounts in the real window against the fake online service: a two-factor sign-in that
// remembers the device, turning two-factor on from the profile, a session frozen from another
// device, and a notification pushed over the hub (a toast, a panel row and, with the window
// hidden, an OS notification whose body the markup-reading desktop gets escaped and cut).
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { FakeDesktop } from './lib/fake-desktop.js';
import { pageHelpers, storeSignOut } from './lib/ui.js';
import { windowNamed } from './lib/x11.js';

const WAIT_MS = 10_000;
const TITLE = 'Trevix Orvane Desk';

let session;
let driver;
let fake;
let desktop;

const { waitFor, text, texts, click, fill, reloadAt, serviceCall, signedInAs, submitSignIn, signOut } = pageHelpers(() => session, {
  waitMs: WAIT_MS,
});

const route = () => driver.executeScript('return location.pathname + location.search;');
const waitForRoute = (path) => waitFor(`the page at ${path}`, async () => (await route()) === path);
const waitForRouteMatching = (pattern) => waitFor(`a page matching ${pattern}`, async () => pattern.test(await route()) && (await route()));

const currentCode = async (username) => (await serviceCall('GET', `/__control/accounts/totp/${username}`)).code;

async function signInThroughScreen(username, password) {
  await storeSignOut(session);
  await reloadAt('/login');
  await submitSignIn(username, password);
}

// The hub connection the page holds now with this token.
async function hubWithToken(token) {
  return waitFor('a hub connection with the token', async () =>
    (await fake.hubConnections()).find((connection) => connection.accessToken === token),
  );
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, fake } = session);
  desktop = await FakeDesktop.start(session.desktop.env, { bodyMarkup: true });
  await desktop.trayOwnerPid();
});

after(async () => {
  await desktop?.stop();
  await session?.close();
});

describe('two-factor sign-in', () => {
  test('a trusted device signs in again without a code', async () => {
    await fake.reset();
    // Ayşe turns two-factor on elsewhere.
    const { token } = await serviceCall('POST', '/api/auth/login', { body: { username: 'ayse', password: 'parola123' } });
    await serviceCall('POST', '/api/auth/2fa/setup', { token });
    await serviceCall('POST', '/api/auth/2fa/enable', { token, body: { code: await currentCode('ayse') } });

    await signInThroughScreen('ayse', 'parola123');
    await waitForRouteMatching(/^\/verify\?method=2fa&pending=pending-/);
    assert.equal(await text('auth-title'), 'İki Adımlı Doğrulama');

    // A wrong code keeps the screen, with the code field emptied.
    await fill('code', '000000');
    await click('submit');
    await waitFor('the refusal', async () => (await text('auth-error')) === 'Kod hatalı');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-test="code"]').value;`), '');

    await fill('code', await currentCode('ayse'));
    await fill('trust-device', true);
    await click('submit');
    await waitForRoute('/home');
    await signedInAs('ayse');

    await signOut();
    const before = (await fake.requests()).length;
    await signInThroughScreen('ayse', 'parola123');
    await signedInAs('ayse');
    assert.equal(await route(), '/home');
    const after = (await fake.requests()).slice(before);
    assert.ok(!after.some((request) => request.path === '/api/auth/2fa/verify'), 'a code was asked for again');
    await signOut();
  });
});

describe('profile', () => {
  test('two-factor turns on from the profile: QR, code, and "Tamam" only after the tick', async () => {
    await fake.reset();
    await signInThroughScreen('mehmet', 'parola456');
    await signedInAs('mehmet');
    await reloadAt('/profile');
    await click('tab-security');
    await waitFor('the two-factor state', async () => (await text('tfa-state')) === 'kapalı');
    await click('tfa-start');

    const qr = await waitFor('the QR image', () =>
      driver.executeScript(`const img = document.querySelector('[data-test="tfa-qr"]'); return img && img.complete && img.naturalWidth > 0 && img.src;`),
    );
    assert.match(qr, /^data:image\//);
    const secret = await text('tfa-secret');
    const user = await serviceCall('GET', '/__control/accounts/users/mehmet');
    assert.equal(secret, user.twoFactor.pendingSecret);

    await fill('tfa-code', await currentCode('mehmet'));
    await click('tfa-confirm');
    await waitFor('the recovery codes', async () => (await texts('tfa-codes')).length === 1);
    const done = () => driver.executeScript(`return document.querySelector('[data-test="tfa-done"]').disabled;`);
    assert.equal(await done(), true);
    await fill('tfa-saved', true);
    assert.equal(await done(), false);
    await click('tfa-done');
    await waitFor('two-factor on', async () => (await text('tfa-state')) === 'açık');
    assert.equal((await serviceCall('GET', '/__control/accounts/users/mehmet')).twoFactor.enabled, true);
  });
});

describe('frozen session', () => {
  test('a frozen device shows /locked, and "Tekrar dene" returns once it is unfrozen', async () => {
    await fake.reset();
    await signInThroughScreen('mehmet', 'parola456');
    await signedInAs('mehmet');
    const { accounts } = await fake.state();
    const { token } = accounts.sessions.at(-1);

    await serviceCall('POST', '/__control/accounts/freeze', { body: { token, frozen: true } });
    await reloadAt('/home');
    await waitForRoute('/locked');
    assert.equal(await text('auth-title'), 'Bu cihaz donduruldu');

    await serviceCall('POST', '/__control/accounts/freeze', { body: { token, frozen: false } });
    await click('retry');
    await waitForRoute('/home');
    await signedInAs('mehmet');
  });
});

describe('notifications', () => {
  test('a pushed notification becomes a toast and a row; with the window hidden the desktop gets it escaped and cut', async () => {
    await fake.reset();
    await signInThroughScreen('ayse', 'parola123');
    await signedInAs('ayse');
    const { accounts } = await fake.state();
    const connection = await hubWithToken(accounts.sessions.at(-1).token);

    const delivered = await fake.push(
      'ReceiveNotification',
      [{ type: 'success', title: 'Yeni mesaj', message: 'Merhaba <b>dünya</b>', timestamp: new Date().toISOString() }],
      'notifications',
      connection.id,
    );
    assert.equal(delivered, 1);
    await waitFor('the toast', async () => (await texts('toast-title')).includes('Yeni mesaj'));
    assert.ok((await texts('toast-message')).includes('Merhaba <b>dünya</b>'));
    await click('notifications-button');
    await waitFor('the panel row', async () => (await texts('row-title')).includes('Yeni mesaj'));

    await desktop.command(`close ${TITLE}`);
    await waitFor('the window to hide', async () => (await windowNamed(session.desktop.display, TITLE))?.viewable === false);
    const message = `<a href="https://evil.example">tıkla</a> & <img src=x> ${'ş'.repeat(240)}`;
    await fake.push('ReceiveNotification', [{ title: 'Ali', message }], 'notifications', connection.id);
    const shown = await desktop.next((m) => m.notify?.summary === 'Ali', 'the OS notification');
    const cut = `${[...message].slice(0, 197).join('')}…`;
    const escaped = cut.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
    assert.equal(shown.notify.body, escaped);
  });
});
