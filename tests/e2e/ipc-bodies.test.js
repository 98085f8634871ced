// Request bodies of the page's calls, through the real window: every body is released once it is
// read (the program's resident memory stays flat over many large posts), and an argument object
// nested deeper than the limit is answered with the argument error while the program lives on.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { appBinary, launchApp } from './lib/session.js';
import { invokeInPage } from './lib/page.js';

const MiB = 1024 * 1024;

let app;
let pid;

// The program's own process (the UI process, where bodies are read): the one running the built
// binary on this test's display.
function programPid(display) {
  const binary = realpathSync(appBinary());
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue;
      const environment = readFileSync(`/proc/${name}/environ`, 'latin1').split('\0');
      if (environment.includes(`DISPLAY=${display}`)) return Number(name);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  throw new Error(`no ${binary} process on display ${display}`);
}

function residentMiB() {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) / 1024;
}

// Posts `count` raw bodies of `size` bytes to a command from the page; answers how many were
// answered with HTTP 200.
function postBodies(count, size) {
  return app.driver.executeAsyncScript(
    `const [count, size, done] = arguments;
    (async () => {
      const body = new Uint8Array(size);
      for (let i = 0; i < size; i += 4096) body[i] = i & 0xff;
      let answered = 0;
      for (let i = 0; i < count; i++) {
        body[0] = i;  // a fresh body each time
        const response = await fetch('orvane://localhost/ipc/' + encodeURIComponent('plugin:app|version'), {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream', 'X-Orvane-Key': window.__ORVANE_IPC__.key },
          body,
        });
        await response.text();
        if (response.status === 200) answered++;
      }
      return answered;
    })().then(done, (error) => done(String(error)));`,
    count,
    size,
  );
}

// Sends an argument object as its JSON text, built in the page: a value this deep cannot pass
// through JSON.stringify.
function postJsonText(cmd, prefix, depth, suffix) {
  return app.driver.executeAsyncScript(
    `const [cmd, prefix, depth, suffix, done] = arguments;
    (async () => {
      const text = prefix + '['.repeat(depth) + ']'.repeat(depth) + suffix;
      const response = await fetch('orvane://localhost/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Orvane-Key': window.__ORVANE_IPC__.key },
        body: text,
      });
      return { status: response.status, body: await response.text() };
    })().then(done, (error) => done({ status: 0, body: String(error) }));`,
    cmd,
    prefix,
    depth,
    suffix,
  );
}

before(async () => {
  app = await launchApp();
  pid = programPid(app.display);
});

after(async () => {
  await app?.close();
});

test('large request bodies are released once read', async () => {
  // Warm up first, so caches and pools that grow once are not counted.
  assert.equal(await postBodies(5, 4 * MiB), 5);
  const before = residentMiB();
  assert.equal(await postBodies(25, 4 * MiB), 25);
  const grown = residentMiB() - before;
  // 100 MiB went through; kept, they would all still be resident.
  assert.ok(grown < 50, `resident memory grew by ${grown.toFixed(0)} MiB over 25 bodies of 4 MiB`);
});

test('arguments nested past the limit are refused, and the program lives on', async () => {
  const cases = [
    ['plugin:store|set', '{"path":"settings.json","key":"k","value":', '}', 'value'],
    ['plugin:http|fetch', '{"method":"GET","url":"https://example.invalid/","headers":', '}', 'headers'],
  ];
  for (const [cmd, prefix, suffix, key] of cases) {
    const answer = await postJsonText(cmd, prefix, 300_000, suffix);
    assert.equal(answer.status, 400, `${cmd}: ${answer.body.slice(0, 200)}`);
    assert.equal(JSON.parse(answer.body), `invalid args \`${key}\` for command \`${cmd}\`: nested deeper than 128 levels`);
  }
  assert.deepEqual(await invokeInPage(app.driver, 'plugin:app|version', {}), { ok: true, value: '0.1.0' });
  assert.ok(readFileSync(`/proc/${pid}/status`, 'utf8').includes('State:'), 'the program is gone');
});
