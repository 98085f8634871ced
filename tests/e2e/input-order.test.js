// Keys and clicks reach the page in the order the user gave them, with the user's own keyboard and
// mouse on the real window: a host typed fast into one field, a click on the next field and what
// is typed there stay in their fields, even while the page is slower than the typing.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { onWindow } from './lib/x11.js';

const TITLE = 'Trevix Orvane Desk';

let session;

before(async () => {
  session = await launchWithFakeService();
});

after(async () => {
  await session?.close();
});

// Two plain fields over the page. Each key in the first costs the page `busyMs` of work, as a
// heavy view does, so the page falls behind the keyboard the way a loaded machine makes it.
const placeFields = (busyMs) =>
  session.driver.executeScript(
    `document.getElementById('order-fields')?.remove();
    const box = document.createElement('div');
    box.id = 'order-fields';
    box.style.cssText = 'position:fixed;top:80px;left:80px;z-index:2147483647;display:flex;gap:40px;background:#222;padding:20px';
    for (const name of ['host', 'port']) {
      const field = document.createElement('input');
      field.dataset.test = name;
      field.style.cssText = 'width:260px;height:32px';
      box.append(field);
    }
    document.body.append(box);
    box.querySelector('[data-test="host"]').addEventListener('keydown', () => {
      const until = performance.now() + arguments[0];
      while (performance.now() < until);
    });
    box.querySelector('[data-test="host"]').focus();
    const port = box.querySelector('[data-test="port"]').getBoundingClientRect();
    return [Math.round(port.left + port.width / 2), Math.round(port.top + port.height / 2)];`,
    busyMs,
  );

const values = () =>
  session.driver.executeScript(`return ['host', 'port'].map((name) => document.querySelector('[data-test="' + name + '"]').value);`);

test('a host typed at 50 keys a second, a click on the port field and the port typed there stay in their fields', async () => {
  const host = 'sunucu-01.ornek.example.com';
  const port = '54321';
  const [x, y] = await placeFields(30);
  await onWindow(session.desktop.display, TITLE, 'type', '--delay', '20', host);
  await onWindow(session.desktop.display, TITLE, 'mousemove', '--window', '%window', String(x), String(y), 'click', '1');
  await onWindow(session.desktop.display, TITLE, 'type', '--delay', '20', port);
  // Every key has reached the page once the port is whole (or the wait below gives up).
  const deadline = Date.now() + 15_000;
  let seen = await values();
  while (seen[0].length + seen[1].length < host.length + port.length && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    seen = await values();
  }
  assert.deepEqual(seen, [host, port]);
});
