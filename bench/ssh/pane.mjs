// The SSH pane of the real window for the terminal benchmarks: one or more builds of the program,
// each on a desktop of its own against one fake service, signed in with one pane connected to the
// loopback sshd and its prompt set to PROMPT. Builds: ORVANE_BIN, and, to compare, the builds
// named in ORVANE_BENCH_BESIDE as "label=path" separated by commas (e.g. a build of another
// version), started beside it; a benchmark runs its rounds in turn on each.
import { launchBeside, launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { appBinary } from '../../tests/e2e/lib/session.js';
import { pageHelpers } from '../../tests/e2e/lib/ui.js';
import { onWindow } from '../../tests/e2e/lib/x11.js';

export const PROMPT = 'ISTEM>';

// The builds to compare: [{ label, binary }], ORVANE_BIN first.
export function benchBuilds() {
  const beside = (process.env.ORVANE_BENCH_BESIDE ?? '')
    .split(',')
    .filter(Boolean)
    .map((entry) => {
      const at = entry.indexOf('=');
      if (at <= 0) throw new Error(`ORVANE_BENCH_BESIDE: "${entry}" is not label=path`);
      return { label: entry.slice(0, at), binary: entry.slice(at + 1) };
    });
  return [{ label: 'this build', binary: appBinary() }, ...beside];
}

// Rows of the pane's screen whose text, trimmed at the end, is `text`.
export const rowsReading = (text) =>
  `[...document.querySelectorAll('[data-test="ssh-pane"] .xterm-rows > *')].filter((row) => row.textContent.trimEnd() === ${JSON.stringify(text)}).length`;

// Starts every build with a connected pane at the prompt; answers one handle per build with
// `page(script, ...args)`, `keyboard(...xdotool args)` and `close()`.
export async function openPanes(builds) {
  const panes = [];
  let current;
  const { waitFor, click, signInWindow, reloadAt, fillSshForm } = pageHelpers(() => current, { waitMs: 120_000, changeAfterInput: true });
  try {
    for (const { label, binary } of builds) {
      current = panes.length === 0 ? await launchWithFakeService({ binary }) : await launchBeside(panes[0].session, { binary });
      const session = current;
      const pane = {
        label,
        session,
        page: (script, ...args) => session.driver.executeScript(script, ...args),
        keyboard: (...args) => onWindow(session.desktop.display, 'Trevix Orvane Desk', ...args),
        waitFor: (what, probe, ms) => ((current = session), waitFor(what, probe, ms)),
      };
      panes.push(pane);
      if (panes.length === 1) await session.fake.reset();
      await signInWindow('ayse');
      await reloadAt('/server/ssh');
      await fillSshForm();
      await click('ssh-connect');
      await waitFor('the connected pane', () => pane.page(`return document.querySelector('[data-test="ssh-pane"]')?.dataset.status === 'connected';`));
      await pane.page(`document.querySelector('[data-test="ssh-pane"] textarea').focus();`);
      await pane.keyboard('type', '--delay', '10', `PS1='IS''TEM> '\r`);
      await waitFor('the prompt', () => pane.page(`return ${rowsReading(PROMPT)} > 0;`));
    }
  } catch (error) {
    await closePanes(panes);
    throw error;
  }
  return panes;
}

// Closes the builds beside first; the first one's close ends the fake service too.
export async function closePanes(panes) {
  for (const pane of [...panes].reverse()) await pane.session.close();
}

// From the next frame on, notes in the page when a row reading `text` first shows
// (window.__benchShown) and each piece of output that comes, with its time and size
// (window.__benchOutput).
export const watchForRow = (pane, text) =>
  pane.page(`window.__benchShown = null;
    window.__benchOutput = [];
    if (!window.__benchListening) {
      window.__benchListening = true;
      window.addEventListener('orvane:event', ({ detail }) => {
        if (detail?.event === 'ssh://output') window.__benchOutput.push([Date.now(), detail.payload.data.length]);
      });
    }
    const look = () => (${rowsReading(text)} ? (window.__benchShown = Date.now()) : requestAnimationFrame(look));
    requestAnimationFrame(look);`);

// The output's bytes that came at `since` or later.
export const outputSince = (pane, since) =>
  pane.page(`return window.__benchOutput.filter(([at]) => at >= arguments[0]).reduce((sum, [, n]) => sum + n, 0);`, since);

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
