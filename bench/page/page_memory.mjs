// Memory of the program's processes (the UI process and WebKit's web and network processes)
// beside a bare WebKitGTK window, each on a display of its own once start-up has settled; then
// the program's again after it has been signed in and has shown every screen.
// Prints one line per measurement: PSS and RSS totals, and the web process's anonymous memory.
// Usage: node bench/page/page_memory.mjs BARE_WINDOW_BINARY   (ORVANE_BIN: the program, built for
// the fake service on ORVANE_FAKE_PORT)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, appBinary } from '../../tests/e2e/lib/session.js';
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { pageHelpers } from '../../tests/e2e/lib/ui.js';
import { processTree as tree, settle } from '../lib/process-tree.mjs';

const [bareBinary] = process.argv.slice(2);
// The screens: every route with a view of its own, but the sign-in pages and those taking a
// parameter.
const SCREENS = [...readFileSync(new URL('../../web/app/routeViews.ts', import.meta.url), 'utf8').matchAll(/^\s*'(\/[^']*)':/gm)]
  .map((m) => m[1])
  .filter((path) => !path.includes(':') && !/^\/(login|register|verify|locked|forgot)$/.test(path));

function kib(text, field) {
  const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return match ? Number(match[1]) : 0;
}

function measure(label, rootPid) {
  let pss = 0;
  let rss = 0;
  const parts = [];
  for (const p of tree(rootPid)) {
    let rollup;
    try {
      rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    pss += kib(rollup, 'Pss');
    rss += kib(rollup, 'Rss');
    if (/WebKit|orvane|bare/.test(p.command)) {
      parts.push(`${p.command}=${(kib(rollup, 'Pss') / 1024).toFixed(0)}(anon ${(kib(rollup, 'Anonymous') / 1024).toFixed(0)})`);
    }
  }
  console.log(`${label}: pss_mib=${(pss / 1024).toFixed(1)} rss_mib=${(rss / 1024).toFixed(1)} ${parts.join(' ')}`);
}

async function measureStarted(label, binary, env = {}) {
  const desktop = await Desktop.start();
  const child = spawn(binary, [], { env: { ...desktop.env, ...env }, stdio: 'ignore' });
  try {
    await sleep(1000);
    await settle(child.pid, 60);
    measure(label, child.pid);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    await desktop.close();
  }
}

await measureStarted('bare window after start', bareBinary);
// The program paints on the web process's main thread (see its main()): the bare window set alike.
await measureStarted('bare window after start, painting on the main thread', bareBinary, {
  WEBKIT_SKIA_GPU_PAINTING_THREADS: '0',
});
await measureStarted('program after start', appBinary());

// Signed in, every screen shown once, back home.
if (process.env.ORVANE_BENCH_START_ONLY === '1') process.exit(0);
const session = await launchWithFakeService();
try {
  const { goTo, signInWindow } = pageHelpers(() => session);
  await signInWindow('ayse');
  const [root] = tree(process.pid).filter((p) => p.command.startsWith('orvane'));
  for (const path of SCREENS) {
    await goTo(path);
    await settle(root.pid);
  }
  await goTo('/home');
  await settle(root.pid);
  measure('program after every screen (automation on)', root.pid);
} finally {
  await session.close();
}
