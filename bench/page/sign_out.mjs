// Sign-out to the home page visible, with a PostgreSQL, a Redis and an SSH session open: from the
// click on "sign-out" until the reloaded page shows its sign-in button on /home. Prints one line
// per round and the median. Each round signs in again and opens the three sessions anew.
// Usage: node bench/page/sign_out.mjs [ROUNDS]   (ORVANE_BIN: the program, built for the fake
// service on ORVANE_FAKE_PORT; the servers' variables of scripts/test-servers in the environment)
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { pageHelpers, storeSignIn } from '../../tests/e2e/lib/ui.js';

const rounds = Number(process.argv[2] ?? 5);
let session;
const { waitFor, text, click, fill, reloadAt, goTo, fillDatabaseForm, fillSshForm } = pageHelpers(() => session, { waitMs: 30_000, changeAfterInput: true });

async function openSessions() {
  await reloadAt('/server/redis');
  await fill('redis-host', '127.0.0.1');
  await fill('redis-port', env('ORVANE_REDIS_PORT'));
  await click('redis-connect');
  await waitFor('the Redis session', async () => (await text('redis-disconnect')) !== null);

  await goTo('/server/database');
  await fillDatabaseForm();
  await click('db-connect');
  await waitFor('the database session', async () => (await text('db-disconnect')) !== null);

  await goTo('/server/ssh');
  await fillSshForm();
  await click('ssh-connect');
  await waitFor('the SSH session', async () =>
    (await session.driver.executeScript('return document.querySelector(\'[data-test="ssh-pane"]\')?.dataset.status;')) === 'connected',
  );
}

// Polls in the page itself, so the time is the page's and not the driver's round trips.
const HOME_SHOWN = `
  const done = arguments[arguments.length - 1];
  const started = Number(sessionStorage.getItem('bench-sign-out'));
  const look = () => {
    if (location.pathname === '/home' && document.querySelector('[data-test="sign-in"]')) {
      const left = Number(sessionStorage.getItem('bench-left'));
      done([performance.timeOrigin + performance.now() - started, left - started]);
    } else requestAnimationFrame(look);
  };
  look();`;

session = await launchWithFakeService();
try {
  await session.fake.reset();
  const times = [];
  for (let round = 0; round < rounds; round++) {
    await storeSignIn(session, 'ayse');
    await openSessions();
    await session.driver.executeScript(
      `const now = () => String(performance.timeOrigin + performance.now());
      addEventListener('pagehide', () => sessionStorage.setItem('bench-left', now()));
      sessionStorage.setItem('bench-sign-out', now());
      document.querySelector('[data-test="sign-out"]').click();`,
    );
    // The click reloads the page: wait for the new one before asking it.
    await waitFor('the reloaded page', async () => (await session.driver.executeScript('return location.pathname;')) === '/home');
    const [ms, leftMs] = await session.driver.executeAsyncScript(HOME_SHOWN);
    times.push(ms);
    console.log(`round ${round + 1}: sign-out to home ${ms.toFixed(0)} ms (the old page left after ${leftMs.toFixed(0)} ms)`);
  }
  times.sort((a, b) => a - b);
  console.log(`median: ${times[Math.floor(times.length / 2)].toFixed(0)} ms over ${times.length} rounds`);
} finally {
  await session.close();
}
