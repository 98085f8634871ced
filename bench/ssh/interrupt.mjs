// Ctrl+C into a flood of output: the time from the key to the shell's next prompt on screen, in
// the SSH pane of the real window (real keys, xdotool) and in OpenSSH's own client in a
// pseudo-terminal (ssh_tt_interrupt.py), round by round in one run against the loopback sshd, the
// pane's rounds in turn on each build of bench/ssh/pane.mjs (ORVANE_BIN, ORVANE_BENCH_BESIDE).
// Each round starts COMMAND (default: `find /` over and over), presses Ctrl+C 1.5 s later and
// waits for the prompt. Each side also tells how much output came after the key: what the server
// had sent or held for sending before it saw the interrupt, all of which a terminal must show.
// Usage: node bench/ssh/interrupt.mjs [ROUNDS]   (ORVANE_BIN: the program, built for the fake
// service on ORVANE_FAKE_PORT; the sshd's variables of scripts/test-servers in the environment;
// COMMAND to flood with something else)
import { execFileSync } from 'node:child_process';
import { cpus, loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { PROMPT, benchBuilds, closePanes, median, openPanes, outputSince, rowsReading, watchForRow } from './pane.mjs';

const rounds = Number(process.argv[2] ?? 3);
const COMMAND = process.env.COMMAND ?? 'while :; do find / 2>&1; done';
const DELAY_S = 1.5;
const here = dirname(fileURLToPath(import.meta.url));

function sshRounds() {
  const out = execFileSync(
    'python3',
    [join(here, 'ssh_tt_interrupt.py'), env('ORVANE_SSH_HOST'), env('ORVANE_SSH_PORT'), env('ORVANE_SSH_USER'), env('ORVANE_SSH_KEY_ED25519'), COMMAND, String(DELAY_S), '1'],
    { encoding: 'utf8', timeout: 900_000 },
  );
  const round = JSON.parse(out.trim().split('\n').at(-1));
  return { seconds: round.interrupt_to_prompt, bytes: round.bytes_after_interrupt };
}

async function paneRound(pane) {
  await pane.keyboard('type', '--delay', '0', `${COMMAND}\r`);
  await sleep(DELAY_S * 1000);
  if (await pane.page(`return ${rowsReading(PROMPT)};`)) throw new Error('a prompt still on screen when the flood should fill it');
  await watchForRow(pane, PROMPT);
  await pane.keyboard('key', 'ctrl+c');
  const interrupted = Date.now();
  const shown = await pane.waitFor('the prompt after Ctrl+C', () => pane.page('return window.__benchShown;'), 900_000);
  return { seconds: (shown - interrupted) / 1000, bytes: await outputSince(pane, interrupted) };
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

const panes = await openPanes(benchBuilds());
try {
  const ssh = [];
  const pane = panes.map(() => []);
  for (let round = 1; round <= rounds; round++) {
    ssh.push(sshRounds());
    const s = ssh.at(-1);
    console.log(`round ${round}: Ctrl+C to prompt: ssh -tt ${s.seconds.toFixed(2)} s (${mb(s.bytes)} after the key); load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
    for (const [i, p] of panes.entries()) {
      pane[i].push(await paneRound(p));
      const r = pane[i].at(-1);
      console.log(`round ${round}: Ctrl+C to prompt: ${p.label}: pane ${r.seconds.toFixed(2)} s (${mb(r.bytes)} after the key); load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
    }
  }
  const s = median(ssh.map((r) => r.seconds));
  console.log(`median: ssh -tt ${s.toFixed(2)} s`);
  for (const [i, p] of panes.entries()) {
    const m = median(pane[i].map((r) => r.seconds));
    console.log(`median: ${p.label}: pane ${m.toFixed(2)} s (${(m / s).toFixed(2)}× ssh -tt)`);
  }
} finally {
  await closePanes(panes);
}
