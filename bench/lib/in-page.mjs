// Runs a long measuring script in the window: `script` is started through the driver and leaves
// its outcome in window.__benchDone (set to null when it starts), which is polled, because a run
// may take longer than the driver lets one script take.
import { setTimeout as sleep } from 'node:timers/promises';

export async function inPage(driver, what, script, ...args) {
  await driver.executeScript(script, ...args);
  const deadline = Date.now() + 600_000;
  for (;;) {
    const value = await driver.executeScript('return window.__benchDone;');
    if (value !== null) return value;
    if (Date.now() > deadline) throw new Error(`${what}: no end within 10 minutes`);
    await sleep(100);
  }
}
