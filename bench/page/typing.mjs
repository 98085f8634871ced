// What a key costs beside a lot of data, in the real window with real keys (xdotool): the chat
// box under 500 messages and the SQL editor above a 10,000-row result, each beside a plain text
// area laid over the same page. The keys are typed as fast as the X server takes them, faster
// than the page handles them; the page notes the time of each input, and the span from the first
// input to the last, divided by the keys between them, is the time a key took.
// Usage: node bench/page/typing.mjs [ROUNDS]   (ORVANE_BIN: the program, built for the fake
// service on ORVANE_FAKE_PORT; the servers' variables of scripts/test-servers in the environment)
import { execFileSync } from 'node:child_process';
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { pageHelpers } from '../../tests/e2e/lib/ui.js';
import { onWindow } from '../../tests/e2e/lib/x11.js';

const rounds = Number(process.argv[2] ?? 3);
const TYPED = 'bugun aksam bulusalim mi diye soruyorum';
let session;
const { waitFor, text, texts, click, serviceCall, signInWindow, reloadAt, fillDatabaseForm } = pageHelpers(() => session, {
  waitMs: 60_000,
  changeAfterInput: true,
});

function psql(sql) {
  execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-qtAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
  });
}

// Types into the element `selector` (or a plain text area laid over the page) and answers the
// milliseconds a key took.
async function msPerKey(selector) {
  await session.driver.executeScript(
    `const [selector] = arguments;
    let field = selector && document.querySelector(selector);
    if (!field) {
      field = document.createElement('textarea');
      field.id = 'bench-plain';
      Object.assign(field.style, { position: 'fixed', left: '20px', top: '20px', width: '400px', height: '60px', zIndex: 99999 });
      document.body.append(field);
    }
    window.__benchTimes = [];
    field.addEventListener('input', () => window.__benchTimes.push(performance.now()));
    field.focus();`,
    selector,
  );
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', '--delay', '0', TYPED);
  await waitFor('every key', async () => (await session.driver.executeScript('return window.__benchTimes.length;')) >= TYPED.length);
  const times = await session.driver.executeScript(`document.querySelector('#bench-plain')?.remove(); return window.__benchTimes;`);
  return (times[times.length - 1] - times[0]) / (times.length - 1);
}

session = await launchWithFakeService();
try {
  await session.fake.reset();
  // The chat: 500 messages on screen.
  await signInWindow('ayse');
  await serviceCall('POST', '/__control/friends/befriend', { body: { a: 1, b: 2 } });
  await serviceCall('POST', '/__control/chat/send', { body: { senderId: 2, receiverId: 1, content: 'geçmiş', count: 500 } });
  await reloadAt('/home');
  await click('friends-button');
  await waitFor('the friend row', async () => (await text('friend-row'))?.includes('mehmet'));
  await click('friend-row');
  await waitFor('500 messages', async () => {
    const count = await session.driver.executeScript(`return document.querySelectorAll('[data-test="bubble"]').length;`);
    if (count >= 500) return true;
    await session.driver.executeScript(`const list = document.querySelector('[data-test="messages"]'); list.scrollTop = 0; list.dispatchEvent(new Event('scroll'));`);
    throw new Error(`${count} messages`);
  });
  for (let round = 1; round <= rounds; round++) {
    const chat = await msPerKey('[data-test="chat-input"]');
    await session.driver.executeScript(`const box = document.querySelector('[data-test="chat-input"]'); box.value = ''; box.dispatchEvent(new Event('input'));`);
    const plain = await msPerKey(null);
    console.log(`round ${round}: chat box beside 500 messages ${chat.toFixed(1)} ms a key; plain text area ${plain.toFixed(1)} ms (${(chat / plain).toFixed(2)}×)`);
  }
  await click('friends-button');

  // The SQL editor above 10,000 rows.
  psql("DROP TABLE IF EXISTS bench_typing; CREATE TABLE bench_typing AS SELECT g AS id, 'satır ' || g AS ad, g * 2 AS iki FROM generate_series(1, 10000) g;");
  await reloadAt('/server/database');
  await fillDatabaseForm();
  await click('db-connect');
  await waitFor('the connection', async () => (await texts('db-disconnect')).length > 0);
  await click('tab-query');
  await session.driver.executeScript(`document.querySelector('[data-test="sql-editor"] .cm-content').focus();`);
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', '--delay', '20', 'select * from bench_typing');
  await waitFor('the statement typed', async () =>
    (await session.driver.executeScript(`return document.querySelector('[data-test="sql-editor"] .cm-content').textContent;`)) === 'select * from bench_typing');
  await click('run-sql');
  await waitFor('10,000 rows', async () => (await text('run-summary')) === '10000 satır');
  for (let round = 1; round <= rounds; round++) {
    const editor = await msPerKey('[data-test="sql-editor"] .cm-content');
    const plain = await msPerKey(null);
    console.log(`round ${round}: SQL editor above 10,000 rows ${editor.toFixed(1)} ms a key; plain text area ${plain.toFixed(1)} ms (${(editor / plain).toFixed(2)}×)`);
  }
} finally {
  psql('DROP TABLE IF EXISTS bench_typing');
  await session.close();
}
