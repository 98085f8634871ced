// Two friends, each at a computer of their own (two windows, each with its own display, bus and
// home) against the fake service: Ayşe's notification hub goes away for 20 s, as Wi-Fi or a
// laptop's sleep takes it, while Mehmet writes to her. Her open chat shows what he wrote once the
// hub is back, once each and in order, and what he writes after it too.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBeside, launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers } from './lib/ui.js';

const AWAY_MS = 20_000;

let ayse;
let mehmet;

const inAyse = pageHelpers(() => ayse, { waitMs: 20_000 });
const inMehmet = pageHelpers(() => mehmet, { waitMs: 20_000 });

before(async () => {
  ayse = await launchWithFakeService();
  mehmet = await launchBeside(ayse);
});

after(async () => {
  await mehmet?.close();
  await ayse?.close();
});

const bubbleTexts = (session) =>
  session.driver.executeScript(
    `return [...document.querySelectorAll('[data-test="bubble-text"]')].map((b) => b.textContent);`,
  );

async function openChatWith(helpers, name) {
  await helpers.click('friends-button');
  await helpers.waitFor(`the row of ${name}`, async () => (await helpers.texts('friend-row')).some((row) => row.includes(name)));
  const rows = await helpers.texts('friend-row');
  await helpers.click('friend-row', rows.findIndex((row) => row.includes(name)));
  await helpers.waitFor('the chat box', async () => (await helpers.texts('chat-input')).length > 0);
}

async function send(session, helpers, text) {
  await helpers.fill('chat-input', text);
  await helpers.click('chat-send');
  await helpers.waitFor(`"${text}" sent`, async () => (await bubbleTexts(session)).includes(text));
}

const onHub = async (token) => (await ayse.fake.hubConnections()).some((connection) => connection.accessToken === token);

test('messages written while the hub was away show in the open chat once it is back, once each and in order', async (t) => {
  await inAyse.serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
  const ayseToken = await inAyse.signInWindow('ayse');
  const mehmetToken = await inMehmet.signInWindow('mehmet');
  for (const token of [ayseToken, mehmetToken]) await inAyse.waitFor('both windows on the hub', () => onHub(token));

  await openChatWith(inMehmet, 'ayse');
  await openChatWith(inAyse, 'mehmet');
  await send(mehmet, inMehmet, 'Merhaba');
  await inAyse.waitFor('the first message in her chat', async () => (await bubbleTexts(ayse)).includes('Merhaba'));

  assert.equal(await ayse.fake.cutHub(ayseToken, AWAY_MS), 1);
  await inAyse.waitFor('her hub gone', async () => !(await onHub(ayseToken)));
  await send(mehmet, inMehmet, 'Neredesin?');
  await send(mehmet, inMehmet, 'Ara beni');

  await inAyse.waitFor('her hub back', () => onHub(ayseToken), AWAY_MS + 30_000);
  const back = Date.now();
  await inAyse.waitFor('the missed messages in her chat', async () => (await bubbleTexts(ayse)).includes('Ara beni'));
  t.diagnostic(`missed messages shown ${Date.now() - back} ms after the hub was back`);
  await send(mehmet, inMehmet, 'Tamam');
  await inAyse.waitFor('the message after it', async () => (await bubbleTexts(ayse)).includes('Tamam'));
  assert.deepEqual(await bubbleTexts(ayse), ['Merhaba', 'Neredesin?', 'Ara beni', 'Tamam']);
});
