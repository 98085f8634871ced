// Helpers that run inside the program's page through the WebDriver session.

import { setTimeout as sleep } from 'node:timers/promises';

// Calls a back-end command the way the page does: POST orvane://localhost/ipc/<cmd> with the
// session key from window.__ORVANE_IPC__ (or `key` to impersonate a caller without it).
// Answers { ok: true, value } for HTTP 200, { ok: false, error } for HTTP 400 with the command's
// error text, and { ok: false, error, status } with a readable reason for anything else.
export function invokeInPage(driver, cmd, args, { key } = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, keyOverride, done] = arguments;
    (async () => {
      const ipc = window.__ORVANE_IPC__;
      if (!ipc) return { ok: false, error: 'window.__ORVANE_IPC__ is missing' };
      let response;
      try {
        response = await fetch('orvane://localhost/ipc/' + encodeURIComponent(cmd), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Orvane-Key': keyOverride ?? ipc.key },
          body: JSON.stringify(args ?? {}),
        });
      } catch (error) {
        return { ok: false, status: 0, error: 'request failed: ' + error.message };
      }
      const text = await response.text();
      let body;
      try { body = JSON.parse(text); } catch { body = undefined; }
      if (response.status === 200 && body !== undefined) return { ok: true, value: body };
      if (response.status === 400 && typeof body === 'string') return { ok: false, error: body };
      return { ok: false, status: response.status, error: 'HTTP ' + response.status + ': ' + text.slice(0, 200) };
    })().then(done, (error) => done({ ok: false, error: String(error) }));`,
    cmd,
    args ?? null,
    key ?? null,
  );
}

// Tags the current document so that a later wait can tell a freshly loaded one from it.
export function markDocument(driver) {
  return driver.executeScript('window.__orvaneE2eOldDocument = true;');
}

// What the current document is: its address, the address it was requested as (before the front
// end's router rewrote it), and whether the front end mounted into #app.
export function describeDocument(driver) {
  return driver.executeScript(`
    const app = document.querySelector('#app');
    const navigation = performance.getEntriesByType('navigation')[0];
    return {
      href: location.href,
      requested: navigation ? navigation.name : null,
      fresh: window.__orvaneE2eOldDocument !== true,
      readyState: document.readyState,
      hasMount: app !== null,
      vueMounted: app !== null && app.hasAttribute('data-v-app') && app.childElementCount > 0,
    };`);
}

// Waits until a document loaded after markDocument() has finished loading and the front end has
// mounted into it; answers its description. Script calls fail while a navigation is under way,
// so they are retried until the deadline.
export async function waitForFreshMountedDocument(driver, { timeoutMs = 15_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await describeDocument(driver);
      if (last.fresh && last.readyState === 'complete' && last.vueMounted) return last;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > deadline) {
      throw new Error(`no freshly loaded, mounted document within ${timeoutMs} ms; last seen: ${JSON.stringify(last)}`);
    }
    await sleep(100);
  }
}
