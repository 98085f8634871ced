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

// A field of the page and a frame (a document of its own, as a mail body or a PDF is) holding a
// text box; every key either receives is stamped with the time it arrived. Answers the middles of
// the field and of the frame in window coordinates.
const placeFrame = () =>
  session.driver.executeScript(
    `document.getElementById('frame-order')?.remove();
    const box = document.createElement('div');
    box.id = 'frame-order';
    box.style.cssText = 'position:fixed;top:80px;left:80px;z-index:2147483647;display:flex;gap:40px;background:#222;padding:20px';
    const field = document.createElement('input');
    field.dataset.test = 'page-field';
    field.style.cssText = 'width:200px;height:32px';
    const frame = document.createElement('iframe');
    frame.style.cssText = 'width:300px;height:200px;border:0;background:#fff';
    frame.srcdoc = '<textarea style="width:95%;height:90%"></textarea>';
    box.append(field, frame);
    document.body.append(box);
    window.__keyTimes = [];
    window.__pressTimes = [];
    field.addEventListener('keydown', () => window.__keyTimes.push(Date.now()));
    field.addEventListener('pointerdown', () => window.__pressTimes.push(Date.now()));
    return new Promise((resolve) => frame.addEventListener('load', () => {
      frame.contentWindow.addEventListener('keydown', () => window.__keyTimes.push(Date.now()), true);
      field.focus();
      const rect = frame.getBoundingClientRect();
      const fieldRect = field.getBoundingClientRect();
      resolve([
        [Math.round(fieldRect.left + fieldRect.width / 2), Math.round(fieldRect.top + fieldRect.height / 2)],
        [Math.round(rect.left + rect.width / 2), Math.round(rect.top + rect.height / 2)],
      ]);
    }));`,
  );

// How long after the start of `pointer` (xdotool's pointer steps, none for a key alone) a key
// typed right after it reaches the page or the frame; the least of a few tries, so that a busy
// moment of the machine does not count.
async function keyDelay(pointer) {
  let least = Infinity;
  for (let round = 0; round < 3; round++) {
    const before = await session.driver.executeScript('return window.__keyTimes.length;');
    const start = Date.now();
    await onWindow(session.desktop.display, TITLE, ...pointer, 'key', 'x');
    const deadline = Date.now() + 15_000;
    let times = await session.driver.executeScript('return window.__keyTimes;');
    while (times.length === before && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      times = await session.driver.executeScript('return window.__keyTimes;');
    }
    assert.ok(times.length > before, `the key after ${pointer.join(' ') || 'nothing'} never arrived`);
    least = Math.min(least, times[before] - start);
  }
  return least;
}

const clickAt = ([x, y]) => ['mousemove', '--window', '%window', String(x), String(y), 'click', '1'];

test('a key right after a click inside a frame waits for nothing the page cannot count', async () => {
  const [field, frame] = await placeFrame();
  const alone = await keyDelay([]);
  const afterPageClick = await keyDelay(clickAt(field));
  const afterFrameClick = await keyDelay(clickAt(frame));
  // The mouse's back button, over the page's field: the page is never told of it.
  const afterBackButton = await keyDelay(['mousemove', '--window', '%window', String(field[0]), String(field[1]), 'click', '8']);
  console.log(`key alone: ${alone} ms; after a click in the page: ${afterPageClick} ms; after a click in a frame: ${afterFrameClick} ms; after the back button: ${afterBackButton} ms`);
  // Held for nothing, a key would wait out the whole bound of a second.
  assert.ok(afterFrameClick - afterPageClick < 500, `a key after a click in a frame took ${afterFrameClick} ms, after a click in the page ${afterPageClick} ms`);
});

// How long after the page's field took the press that ends `pointer` a key typed right after
// reaches it; the least of five tries, so that the busy moments of a loaded machine do not count.
async function keyAfterFieldPress(pointer) {
  let least = Infinity;
  for (let round = 0; round < 5; round++) {
    const [keysBefore, pressesBefore] = await session.driver.executeScript('return [window.__keyTimes.length, window.__pressTimes.length];');
    await onWindow(session.desktop.display, TITLE, ...pointer, 'key', 'x');
    const deadline = Date.now() + 15_000;
    let [keys, presses] = await session.driver.executeScript('return [window.__keyTimes, window.__pressTimes];');
    while ((keys.length === keysBefore || presses.length === pressesBefore) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      [keys, presses] = await session.driver.executeScript('return [window.__keyTimes, window.__pressTimes];');
    }
    assert.ok(keys.length > keysBefore && presses.length > pressesBefore, `the press or the key after ${pointer.join(' ')} never arrived`);
    least = Math.min(least, keys[keysBefore] - presses[presses.length - 1]);
  }
  return least;
}

test('a key after a click in a frame and then one in the page waits no longer than after the page click alone', async () => {
  // A mail body clicked, then the reply box: the page counts the second press only.
  const [field, frame] = await placeFrame();
  const afterPageClick = await keyAfterFieldPress(clickAt(field));
  const afterFrameThenPage = await keyAfterFieldPress([...clickAt(frame), ...clickAt(field)]);
  console.log(`key after a click in the page: ${afterPageClick} ms; after a click in a frame, then in the page: ${afterFrameThenPage} ms`);
  assert.ok(
    afterFrameThenPage - afterPageClick < 50,
    `a key after a click in a frame and one in the page took ${afterFrameThenPage} ms, after the page click alone ${afterPageClick} ms`,
  );
});
