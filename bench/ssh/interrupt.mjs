// Ctrl+C into a flood of output: the time from the key to the shell's next prompt on screen, in
// the SSH pane of the real window (real keys, xdotool) and in OpenSSH's own client in a
// pseudo-terminal (ssh_tt_interrupt.py), round by round in one run against the loopback sshd.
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
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { serverEnv as env } from '../../tests/e2e/lib/servers.js';
import { pageHelpers } from '../../tests/e2e/lib/ui.js';
import { onWindow } from '../../tests/e2e/lib/x11.js';

const rounds = Number(process.argv[2] ?? 3);
const COMMAND = process.env.COMMAND ?? 'while :; do find / 2>&1; done';
const DELAY_S = 1.5;
const here = dirname(fileURLToPath(import.meta.url));
let session;
const { waitFor, click, signInWindow, reloadAt, fillSshForm } = pageHelpers(() => session, { waitMs: 120_000, changeAfterInput: true });
const keyboard = (...args) => onWindow(session.desktop.display, 'Trevix Orvane Desk', ...args);
const page = (script, ...args) => session.driver.executeScript(script, ...args);

// Rows of the pane's screen that are the prompt and nothing else.
const PROMPT_ROWS = `[...document.querySelectorAll('[data-test="ssh-pane"] .xterm-rows > *')].filter((row) => row.textContent.trimEnd() === 'ISTEM>').length`;

function sshRounds() {
  const out = execFileSync(
    'python3',
    [join(here, 'ssh_tt_interrupt.py'), env('ORVANE_SSH_HOST'), env('ORVANE_SSH_PORT'), env('ORVANE_SSH_USER'), env('ORVANE_SSH_KEY_ED25519'), COMMAND, String(DELAY_S), '1'],
    { encoding: 'utf8', timeout: 900_000 },
  );
  const round = JSON.parse(out.trim().split('\n').at(-1));
  return { seconds: round.interrupt_to_prompt, bytes: round.bytes_after_interrupt };
}

async function paneRound() {
  await keyboard('type', '--delay', '0', `${COMMAND}\r`);
  await sleep(DELAY_S * 1000);
  if (await page(`return ${PROMPT_ROWS};`)) throw new Error('a prompt still on screen when the flood should fill it');
  // The page notes when a prompt row first shows, frame by frame, from the key on, and when each
  // piece of output came and its size.
  await page(`window.__benchPrompt = null;
    window.__benchOutput = [];
    if (!window.__benchListening) {
      window.__benchListening = true;
      window.addEventListener('orvane:event', ({ detail }) => {
        if (detail?.event === 'ssh://output') window.__benchOutput.push([Date.now(), detail.payload.data.length]);
      });
    }
    const look = () => (${PROMPT_ROWS} ? (window.__benchPrompt = Date.now()) : requestAnimationFrame(look));
    requestAnimationFrame(look);`);
  await keyboard('key', 'ctrl+c');
  const interrupted = Date.now();
  const shown = await waitFor('the prompt after Ctrl+C', () => page('return window.__benchPrompt;'), 900_000);
  const bytes = await page(`return window.__benchOutput.filter(([at]) => at >= arguments[0]).reduce((sum, [, n]) => sum + n, 0);`, interrupted);
  return { seconds: (shown - interrupted) / 1000, bytes };
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

session = await launchWithFakeService();
try {
  await session.fake.reset();
  await signInWindow('ayse');
  await reloadAt('/server/ssh');
  await fillSshForm();
  await click('ssh-connect');
  await waitFor('the connected pane', () => page(`return document.querySelector('[data-test="ssh-pane"]')?.dataset.status === 'connected';`));
  await page(`document.querySelector('[data-test="ssh-pane"] textarea').focus();`);
  await keyboard('type', '--delay', '10', "PS1='IS''TEM> '\r");
  await waitFor('the prompt', () => page(`return ${PROMPT_ROWS} > 0;`));
  const ssh = [];
  const pane = [];
  for (let round = 1; round <= rounds; round++) {
    ssh.push(sshRounds());
    pane.push(await paneRound());
    const [p, s] = [pane.at(-1), ssh.at(-1)];
    console.log(`round ${round}: Ctrl+C to prompt: pane ${p.seconds.toFixed(2)} s (${mb(p.bytes)} after the key); ssh -tt ${s.seconds.toFixed(2)} s (${mb(s.bytes)}); load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  }
  const [p, s] = [median(pane.map((r) => r.seconds)), median(ssh.map((r) => r.seconds))];
  console.log(`median: pane ${p.toFixed(2)} s; ssh -tt ${s.toFixed(2)} s (${(p / s).toFixed(2)}×)`);
} finally {
  await session.close();
}
