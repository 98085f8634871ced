// Automation is a door into the page and its IPC key: only --automation may open it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop } from './lib/session.js';
import { waitForWindow, windowNamed } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';

test('a normal start shows the window but refuses a WebDriver session', async () => {
  const desktop = await Desktop.start();
  try {
    // With --automation the program accepts a session within a few seconds; without, never.
    const attempt = desktop.openSession({ args: [], timeoutMs: 15_000 }).then(
      () => 'a session was opened',
      (error) => error.message,
    );
    assert.ok(await waitForWindow(desktop.display, TITLE), `the program never showed its window\n${desktop.output()}`);
    assert.match(await attempt, /^no automation session/);
    assert.ok(await windowNamed(desktop.display, TITLE), `the program quit instead of running on\n${desktop.output()}`);
  } finally {
    await desktop.close();
  }
});
