// A big `cat` in the SSH pane of the real window: the time from the Enter key to the line after
// the file on screen, for a SIZE MiB text file (lines of 100 characters) on the loopback sshd,
// round by round in turn on each build of bench/ssh/pane.mjs (ORVANE_BIN, ORVANE_BENCH_BESIDE).
// Needs root, like the test server (the file is written into the test account's home).
// Usage: node bench/ssh/pane_cat.mjs [ROUNDS [SIZE-MiB]]   (default 5 rounds of 16 MiB)
import { execFileSync } from 'node:child_process';
import { chownSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { benchBuilds, closePanes, median, openPanes, outputSince, watchForRow } from './pane.mjs';

const rounds = Number(process.argv[2] ?? 5);
const mib = Number(process.argv[3] ?? 16);
const DONE = 'CAT-DONE';

// SIZE MiB of base64 text in lines of 100 characters, the last one ended too, owned by the test
// account.
const folder = mkdtempSync(join(env('ORVANE_SSH_HOME'), 'bench-cat-'));
const file = join(folder, 'text');
const text = randomBytes(Math.ceil((mib * 1024 * 1024 * 3) / 4)).toString('base64').replace(/.{100}/g, '$&\n');
writeFileSync(file, `${text.slice(0, mib * 1024 * 1024 - 1)}\n`);
const uid = Number(execFileSync('id', ['-u', env('ORVANE_SSH_USER')], { encoding: 'utf8' }));
chownSync(folder, uid, -1);
chownSync(file, uid, -1);

async function catRound(pane) {
  // The typed command echoes as CAT-''DONE; only the shell's output reads CAT-DONE.
  await pane.keyboard('type', '--delay', '0', `cat ${file}; echo CAT-''DONE`);
  await watchForRow(pane, DONE);
  await pane.keyboard('key', 'Return');
  const started = Date.now();
  const shown = await pane.waitFor('the end of the file on screen', () => pane.page('return window.__benchShown;'), 900_000);
  const bytes = await outputSince(pane, started);
  if (bytes < mib * 1024 * 1024) throw new Error(`${pane.label}: only ${bytes} bytes of output came`);
  await pane.keyboard('type', '--delay', '0', 'clear\r');
  return (shown - started) / 1000;
}

const builds = benchBuilds();
const panes = await openPanes(builds);
try {
  const seconds = panes.map(() => []);
  for (let round = 1; round <= rounds; round++) {
    for (const [i, pane] of panes.entries()) {
      seconds[i].push(await catRound(pane));
      const s = seconds[i].at(-1);
      console.log(`round ${round}: ${pane.label}: cat ${mib} MiB ${s.toFixed(2)} s (${(mib / s).toFixed(2)} MiB/s); load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
    }
  }
  const first = median(seconds[0]);
  for (const [i, pane] of panes.entries()) {
    const m = median(seconds[i]);
    console.log(`median: ${pane.label}: ${m.toFixed(2)} s (${(mib / m).toFixed(2)} MiB/s)${i ? `; this build ${(first / m).toFixed(2)}× its time` : ''}`);
  }
} finally {
  await closePanes(panes);
  rmSync(folder, { recursive: true, force: true });
}
