// A big SQL result in the real window: the time from "Çalıştır" until the grid shows the row
// count and its first rows, beside the time the page's own call of `db_query` takes to answer
// (the answer read as text, then also parsed); and the web process's memory before the run and
// once the result is shown, beside the size of the rows' JSON. Prints one line per round.
// Usage: node bench/page/big_result.mjs [ROWS] [ROUNDS]   (ORVANE_BIN: the program, built for the
// fake service on ORVANE_FAKE_PORT; the servers' variables of scripts/test-servers in the environment)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { pageHelpers, storeSignIn } from '../../tests/e2e/lib/ui.js';
import { inPage } from '../lib/in-page.mjs';
import { processTree } from '../lib/process-tree.mjs';
import { onWindow } from '../../tests/e2e/lib/x11.js';

const rowCount = Number(process.argv[2] ?? 1_000_000);
const rounds = Number(process.argv[3] ?? 3);
const SQL = 'select * from bench_buyuk order by id';
let session;
const { waitFor, text, click, reloadAt, fillDatabaseForm } = pageHelpers(() => session, { waitMs: 120_000, changeAfterInput: true });

function psql(sql) {
  execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-qtAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
  });
}

// The web process's anonymous memory in MiB (WebKit's page lives there).
function webProcessMiB() {
  const [root] = processTree(process.pid).filter((p) => p.command.startsWith('orvane'));
  const web = processTree(root.pid).find((p) => p.command.startsWith('WebKitWebProces'));
  const rollup = readFileSync(`/proc/${web.pid}/smaps_rollup`, 'utf8');
  return Number(/^Anonymous:\s+(\d+) kB/m.exec(rollup)[1]) / 1024;
}

// The page's own call: [ms until the answer is read as text, ms until it is parsed, text length].
const BARE_QUERY = `
  const [sql] = arguments;
  const done = (value) => (window.__benchDone = value);
  window.__benchDone = null;
  (async () => {
    const ipc = window.__ORVANE_IPC__;
    const call = (cmd, args) => fetch('orvane://localhost/ipc/' + cmd, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Orvane-Key': ipc.key }, body: JSON.stringify(args) });
    const id = crypto.randomUUID();
    const connected = await call('db_connect', { sessionId: id, ...JSON.parse(sessionStorage.getItem('bench-db')) });
    if (connected.status !== 200) return done('connect: ' + await connected.text());
    const started = performance.now();
    const answer = await call('db_query', { sessionId: id, sql });
    const body = await answer.text();
    const read = performance.now() - started;
    JSON.parse(body);
    const parsed = performance.now() - started;
    await call('db_close', { sessionId: id });
    done([read, parsed, body.length]);
  })().catch((error) => done(String(error)));`;

// Clicks "Çalıştır" and waits, frame by frame, until the count and the first row are drawn.
const SHOWN = `
  const [rows] = arguments;
  const done = (value) => (window.__benchDone = value);
  window.__benchDone = null;
  const started = performance.now();
  document.querySelector('[data-test="run-sql"]').click();
  const look = () => {
    const summary = document.querySelector('[data-test="run-summary"]');
    if (summary && summary.textContent.trim() === rows + ' satır' && document.querySelector('[data-test="result-grid"] [data-test="grid-row"]'))
      requestAnimationFrame(() => done(performance.now() - started));
    else requestAnimationFrame(look);
  };
  look();`;


session = await launchWithFakeService();
try {
  await session.fake.reset();
  psql(`DROP TABLE IF EXISTS bench_buyuk; CREATE TABLE bench_buyuk AS SELECT g AS id, 'satır ' || g AS ad, g * 2 AS iki, now() AS zaman FROM generate_series(1, ${rowCount}) g;`);
  await storeSignIn(session, 'ayse');
  await reloadAt('/server/database');
  await session.driver.executeScript(
    `sessionStorage.setItem('bench-db', JSON.stringify(arguments[0]));`,
    { dbType: 'postgresql', host: env('ORVANE_PG_HOST'), port: Number(env('ORVANE_PG_PORT')), database: env('ORVANE_PG_DB'), username: env('ORVANE_PG_USER'), password: env('ORVANE_PG_PASSWORD') },
  );
  for (let round = 1; round <= rounds; round++) {
    await reloadAt('/server/database');
    await fillDatabaseForm();
    await click('db-connect');
    await waitFor('the connection', async () => (await text('db-disconnect')) !== null);
    const bare = await inPage(session.driver, 'the page\'s own db_query', BARE_QUERY, SQL);
    if (!Array.isArray(bare)) throw new Error(bare);
    const [read, parsed, bytes] = bare;
    await click('tab-query');
    await session.driver.executeScript(`document.querySelector('[data-test="sql-editor"] .cm-content').focus();`);
    await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'type', '--delay', '20', SQL);
    await waitFor('the statement typed', async () =>
      (await session.driver.executeScript(`return document.querySelector('[data-test="sql-editor"] .cm-content').textContent;`)) === SQL);
    await sleep(2000);
    const before = webProcessMiB();
    const shown = await inPage(session.driver, 'the result shown', SHOWN, rowCount);
    await sleep(2000);
    const after = webProcessMiB();
    const jsonMiB = bytes / 1024 / 1024;
    console.log(
      `round ${round}: ${rowCount} rows shown in ${shown.toFixed(0)} ms; db_query answered in ${read.toFixed(0)} ms (parsed ${parsed.toFixed(0)} ms), ` +
        `ratio ${(shown / read).toFixed(2)}; rows' JSON ${jsonMiB.toFixed(1)} MiB; web process anonymous ${before.toFixed(0)} → ${after.toFixed(0)} MiB ` +
        `(+${(after - before).toFixed(0)} MiB, ${((after - before) / jsonMiB).toFixed(2)}× the JSON)`,
    );
    await click('db-disconnect');
  }
} finally {
  psql('DROP TABLE IF EXISTS bench_buyuk');
  await session.close();
}
