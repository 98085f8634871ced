// The game-project manager in the real window against the fake online service: a project with
// a new language and a platform's version set, the API tester's answer and a dropped connection,
// and a member who sees only the sections granted to it.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers } from './lib/ui.js';

const WAIT_MS = 10_000;

let session;
let driver;
let fake;

const { waitFor, text, click, fill, reloadAt, signedInAs, submitSignIn, signOut } = pageHelpers(() => session, {
  waitMs: WAIT_MS,
});

const tabLabels = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test^="gm-tab-"] .gm__tab-label')].map((t) => t.textContent.trim());`,
  );

async function signIn(username, password) {
  // A sign-out finishes forgetting the stored token after its button shows, and the sign-in
  // screen sends a signed-in page home: load it again until it stays.
  await waitFor('the sign-in screen', async () => {
    await reloadAt('/login');
    return waitFor('the user name field', async () => (await text('username')) !== null, 2_000).catch(() => false);
  });
  await submitSignIn(username, password);
  await signedInAs(username);
}

async function createProject(name) {
  await reloadAt('/gamemanager');
  await click('gm-new');
  await fill('gm-new-name', name);
  await click('gm-new-create');
  await waitFor('the open project', async () => (await text('gm-general')) !== null);
  // The query follows once the project is open.
  return waitFor('the project in the query', async () =>
    Number(new URLSearchParams(await driver.executeScript('return location.search;')).get('p')),
  );
}

before(async () => {
  session = await launchWithFakeService();
  ({ driver, fake } = session);
});

after(async () => {
  await session?.close();
});

describe('game-project manager', () => {
  test('a language and a platform set show on the tab badge and the card', async () => {
    await fake.reset();
    await signIn('ayse', 'parola123');
    const id = await createProject('Space Empire');
    assert.ok(id > 0);

    await fill('gm-languages-input', '  IT ');
    await click('gm-languages-add');
    await waitFor('the new language', async () => (await text('gm-languages'))?.includes('it · İtalyanca'));

    await click('gm-tab-versions');
    await click('gm-version-add');
    await click('gm-version-row-add');
    await fill('gm-version-version', '1.1.0', 1);
    await click('gm-version-save');
    await waitFor('the version badge', async () => (await text('gm-badge-versions')) === '1');
    assert.match(await text('gm-set-android'), /2 sürüm/);

    await click('gm-back');
    await waitFor('the card', async () => (await text(`gm-card-${id}`))?.includes('1 sürüm'));
    assert.equal(await driver.executeScript('return location.search;'), '');
    const stored = (await fake.state()).gamemanager.projects.find((p) => p.id === id);
    assert.deepEqual(stored.languages, ['tr', 'en', 'it']);
    assert.deepEqual(stored.versions[0].versions.map((r) => r.version), ['1.0.0', '1.1.0']);
    await signOut();
  });

  test('the API tester shows the status and indented JSON, and "hata" when the connection drops', async () => {
    await fake.reset();
    await signIn('ayse', 'parola123');
    await createProject('Tester');
    await click('gm-tab-api');
    await click('gm-api-run');
    await waitFor('the status', async () => (await text('gm-api-status')) === '200');
    const body = await text('gm-api-body');
    assert.match(body, /^\{\n {2}"success": true,/);

    await fake.fail({ path: '/api/gamemanager/check', drop: true });
    await click('gm-api-run');
    await waitFor('the failure', async () => (await text('gm-api-status')) === 'hata');
    assert.notEqual(await text('gm-api-body'), '');
    await fake.clearFailures();
    await signOut();
  });

  test('a member granted only "Versiyonlar" sees Genel, Versiyonlar and Üyeler', async () => {
    await fake.reset();
    await signIn('ayse', 'parola123');
    const id = await createProject('Shared');
    await click('gm-tab-members');
    await click('gm-member-add');
    await click('gm-friend-mehmet');
    await fill('gm-col-view', false);
    await fill('gm-perm-canViewVersions', true);
    await click('gm-member-save');
    await waitFor('the member row', async () => (await text('gm-member'))?.includes('mehmet'));
    await signOut();

    await signIn('mehmet', 'parola456');
    await reloadAt(`/gamemanager?p=${id}`);
    await waitFor('the tabs', async () => JSON.stringify(await tabLabels()) === JSON.stringify(['Genel', 'Versiyonlar', 'Üyeler']));
    await signOut();
  });
});
