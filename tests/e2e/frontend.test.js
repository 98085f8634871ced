// The front end in the real window against the fake online service: the boot screen gives way
// to the frame, module gating closes and reopens a page, a newer release brings up the update
// prompt, a trevix: link routes inside the app, and the page's content-security policy stops
// scripts that the build did not ship.
//
// The app reads the service address when it is built, so this suite needs a program built for
// the fake service on a fixed loopback port: the front end with
// VITE_API_BASE=http://127.0.0.1:$ORVANE_FAKE_PORT/api, the shell with the same ORVANE_API_BASE,
// ORVANE_TEST_ALLOW_LOOPBACK=ON and ORVANE_UPDATE_ENDPOINT=http://127.0.0.1:$ORVANE_FAKE_PORT/updates/latest.json.
// The suite starts the fake service on that port itself.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appBinary } from './lib/session.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { pageHelpers } from './lib/ui.js';

const WAIT_MS = 10_000;

let session;
let desktop;
let driver;
let service;
let fake;

const { waitFor, reloadAt } = pageHelpers(() => session, { waitMs: WAIT_MS });

// The route the page shows and the texts of the marked elements it asks for.
function page(...tests) {
  return driver.executeScript(
    `const texts = {};
    for (const test of arguments[0]) {
      const element = document.querySelector('[data-test="' + test + '"]');
      texts[test] = element ? element.textContent.trim() : null;
    }
    return { route: location.pathname + location.search, texts };`,
    tests,
  );
}

async function waitForRoute(route) {
  return waitFor(`the page at ${route}`, async () => (await page()).route === route);
}

function click(test) {
  return driver.executeScript(`document.querySelector('[data-test="' + arguments[0] + '"]').click();`, test);
}

before(async () => {
  session = await launchWithFakeService();
  ({ desktop, driver, service, fake } = session);
});

after(async () => {
  await session?.close();
});

describe('start', () => {
  test('the boot screen shows until the update check answers, then the frame', async () => {
    // Let the start of the session settle first, so that the delay meets the reloaded page.
    await waitFor('the first frame', async () => (await page('app-shell')).texts['app-shell'] !== null);
    await fake.fail({ path: '/api/app/updates/check', delayMs: 2500, times: 1 });
    await reloadAt('/home');

    const boot = await page('boot-screen', 'app-shell');
    assert.equal(boot.texts['boot-screen'], 'T Güncelleme kontrol ediliyor…');
    assert.equal(boot.texts['app-shell'], null);

    await waitFor('the frame', async () => {
      const { texts } = await page('boot-screen', 'app-shell');
      return texts['boot-screen'] === null && texts['app-shell'] !== null;
    });
    const checks = (await fake.requests()).filter((request) => request.path === '/api/app/updates/check');
    assert.ok(checks.length > 0, 'the app never asked the service for updates');
    assert.equal(checks.at(-1).query.current, '0.1.0');
    assert.match(checks.at(-1).query.platform, /^linux-/);
  });
});

describe('module gating', () => {
  const CLOSED = { disabled: ['/server/mail'], message: 'Posta sunucusu bakımda.', updatedAt: '2024-01-31T12:00:00Z' };
  const OPEN = { disabled: [], message: '', updatedAt: '2024-01-31T13:00:00Z' };

  async function openClosedMail() {
    await fake.set('modules', CLOSED);
    await reloadAt('/server/mail');
    await waitForRoute('/disabled?from=/server/mail');
    const { texts } = await page('disabled-heading', 'disabled-message');
    assert.deepEqual(texts, { 'disabled-heading': 'Sunucu — Mail', 'disabled-message': 'Posta sunucusu bakımda.' });
  }

  test('a closed page explains itself and reopens when checked again', async () => {
    await openClosedMail();
    await fake.set('modules', OPEN);
    await click('recheck');
    await waitForRoute('/server/mail');
  });

  test('a closed page reopens when the service pushes the change', async () => {
    await openClosedMail();
    await waitFor('a hub connection', () => fake.hubClients());
    await fake.set('modules', OPEN);
    await fake.push('ModulesChanged', [OPEN]);
    await waitForRoute('/server/mail');
  });
});

describe('update prompt', () => {
  after(() => fake.reset());

  test('a newer release brings up the prompt with its notes', async () => {
    const platform = await invokeInPage(driver, 'app_platform');
    assert.equal(platform.ok, true, platform.error);
    await fake.set('release', {
      version: '9.9.9',
      pubDate: '2024-03-05T10:00:00Z',
      notes: '## Yenilikler\n\n- Daha hızlı arama',
      hard: false,
      minSupported: null,
      platforms: { [platform.value]: { url: `${service.url}/updates/files/orvane-desk.tar.gz`, signature: 'c2ln' } },
    });
    await reloadAt('/home');

    const shown = await waitFor('the update prompt', async () => {
      const state = await page('update-dialog', 'update-title', 'update-status', 'update-notes');
      return state.texts['update-dialog'] !== null && state;
    });
    assert.equal(shown.texts['update-title'], 'Yeni sürüm: 9.9.9');
    assert.equal(shown.texts['update-status'], '', 'the shell found no package in the manifest');
    const heading = await driver.executeScript(`return document.querySelector('[data-test="update-notes"] h2')?.textContent;`);
    assert.equal(heading, 'Yenilikler');

    await click('update-later');
    await waitFor('the prompt to go', async () => (await page('update-dialog')).texts['update-dialog'] === null);
  });
});

describe('deep links', () => {
  async function secondLaunch(link) {
    const second = spawn(appBinary(), [link], { env: desktop.env, stdio: 'ignore' });
    const ended = await new Promise((resolveEnd) => second.once('close', (code) => resolveEnd(code)));
    assert.equal(ended, 0);
  }

  test('a trevix: link of a second launch opens its page', async () => {
    await reloadAt('/home');
    await waitFor('the frame', async () => (await page('app-shell')).texts['app-shell'] !== null);
    await secondLaunch('trevix://app/storage/notes');
    await waitForRoute('/storage/notes');
  });

  // The page after a reload (a sign-out's among them) is a new document: the link the one before
  // it routed is not its to route again.
  test('a link is routed by one document only', async () => {
    await reloadAt('/home');
    await waitFor('the frame', async () => (await page('app-shell')).texts['app-shell'] !== null);
    await secondLaunch('trevix://app/storage/notes');
    await waitForRoute('/storage/notes');

    await reloadAt('/home');
    await waitFor('the frame', async () => (await page('app-shell')).texts['app-shell'] !== null);
    assert.deepEqual(await invokeInPage(driver, 'plugin:deep-link|get_current'), { ok: true, value: null });
    assert.equal((await page()).route, '/home');
  });

  test('a link to a closed page in other letter case does not open it', async () => {
    await fake.set('modules', { disabled: ['server'], message: 'Sunucu araçları bakımda.', updatedAt: '2024-01-31T12:00:00Z' });
    await reloadAt('/storage/notes');
    await waitFor('the frame', async () => (await page('app-shell')).texts['app-shell'] !== null);
    await secondLaunch('trevix://app/Server/Mail');
    await waitForRoute('/home');
    await secondLaunch('trevix://app/server/mail');
    await waitForRoute('/disabled?from=/server/mail');
    await fake.reset();
  });
});

describe('content-security policy', () => {
  test('scripts the build did not ship do not run', async () => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective || e.violatedDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__e2eInlineRan = true;';
      document.head.append(inline);
      const image = document.createElement('img');
      image.setAttribute('onerror', 'window.__e2eHandlerRan = true;');
      image.src = 'data:,not-an-image';
      document.body.append(image);
      setTimeout(() => done({
        themeColour: getComputedStyle(document.documentElement).getPropertyValue('--p-primary-color').trim(),
        inlineRan: window.__e2eInlineRan === true,
        handlerRan: window.__e2eHandlerRan === true,
        violations,
        policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
      }), 500);`);
    assert.equal(outcome.inlineRan, false, 'an injected inline script ran');
    assert.equal(outcome.handlerRan, false, 'an injected event-handler attribute ran');
    assert.ok(outcome.violations.length >= 2, `expected the policy to report both, saw ${JSON.stringify(outcome.violations)}`);
    assert.match(outcome.policy, /script-src 'self'(;|$)/);
    // The theme's run-time styles are allowed: PrimeVue's colour tokens are in force.
    assert.equal(outcome.themeColour.toLowerCase(), '#2dd4bf');
    assert.match(outcome.policy, new RegExp(`connect-src 'self' ${service.url.replace(/[.]/g, '\\.')} ws://127\\.0\\.0\\.1:${new URL(service.url).port}`));
  });
});
