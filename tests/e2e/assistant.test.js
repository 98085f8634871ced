// The assistant in the real window against the fake agent: a turn that goes on twice with a
// progress report from the hub, then asks to confirm an e-mail whose subject the user edits;
// the final reply carries markup that must not run. A screenshot pasted with Ctrl+V is attached,
// and so is an image a browser copied, named after its format.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT (see frontend.test.js).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { sha256 } from './lib/bytes.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { encodeRgbaPng } from './lib/png.js';
import { pageHelpers } from './lib/ui.js';
import { offerOnClipboard, offerTargetsOnClipboard, onWindow } from './lib/x11.js';

const WAIT_MS = 20_000;

let session;
let driver;
let fake;

const { waitFor, texts, click, fill, serviceCall, signedInAs, submitSignIn } = pageHelpers(() => session, { waitMs: WAIT_MS });
const control = (method, path, body) => serviceCall(method, path, { body });

before(async () => {
  session = await launchWithFakeService();
  ({ driver, fake } = session);
  // Through the router once the frame stands (a reload on a deep route may land elsewhere).
  await waitFor('the frame', () => driver.executeScript("return document.querySelector('[data-test=\"app-shell\"]') !== null;"));
  await driver.executeScript("history.pushState(null, '', '/login'); dispatchEvent(new PopStateEvent('popstate'));");
  await submitSignIn('ayse', 'parola123');
  await signedInAs('ayse');
  // The progress reports come over the notification hub.
  await waitFor('the notification hub', async () => (await fake.hubClients()) > 0);
  await driver.executeScript("history.pushState(null, '', '/assistant'); dispatchEvent(new PopStateEvent('popstate'));");
  await waitFor('the assistant page', async () => (await texts('assistant-input')).length === 1);
});

after(async () => {
  await session?.close();
});

test('continue twice, confirm an edited e-mail, and a reply with markup runs nothing', async () => {
  await control('PUT', '/__control/assistant/answers', [
    { status: 'continue', message: 'Mail taslağı hazırlanıyor', resumeToken: 'step-1', progress: 'send_email', delayMs: 1_500 },
    { status: 'continue', resumeToken: 'step-2' },
    {
      status: 'confirmation',
      message: 'Bu maili göndereyim mi?',
      resumeToken: 'confirm-1',
      preview: { to: 'ali@example.com', subject: 'Toplantı', body: 'Yarın 10:00’da buluşalım.' },
    },
    {
      status: 'done',
      message: 'Gönderildi **tamam** <img src=x onerror="window.__assistantPwned = 1"> <a href="javascript:window.__assistantPwned = 2">bak</a>',
    },
  ]);

  await fill('assistant-input', 'Ali’ye toplantı maili at');
  await click('assistant-send');
  // The hub's report names the tool while the first step runs.
  await waitFor('the progress label', async () => (await texts('assistant-working'))[0] === '✉️ Mailini gönderiyorum…');

  await waitFor('the confirmation', async () => (await texts('assistant-confirmation')).length === 1);
  assert.deepEqual(await texts('assistant-tool'), ['Mail taslağı hazırlanıyor']);
  assert.deepEqual(await texts('assistant-preview-row'), ['ali@example.com']);
  await fill('assistant-edit-subject', 'Toplantı ertelendi');
  await click('assistant-accept');

  const replies = await waitFor('the final reply', async () => {
    const shown = await texts('assistant-reply-text');
    return shown.length === 2 && shown;
  });
  assert.match(replies[1], /^Gönderildi tamam/);

  const bodies = (await control('GET', '/__control/assistant/requests')).map((request) => request.body);
  assert.equal(bodies.length, 4);
  assert.equal(bodies[0].message, 'Ali’ye toplantı maili at');
  assert.equal(bodies[1].resumeToken, 'step-1');
  assert.equal(bodies[2].resumeToken, 'step-2');
  assert.deepEqual(
    { resumeToken: bodies[3].resumeToken, confirm: bodies[3].confirm, edits: bodies[3].edits },
    { resumeToken: 'confirm-1', confirm: true, edits: { subject: 'Toplantı ertelendi', body: 'Yarın 10:00’da buluşalım.' } },
  );

  // The image failed to load (it has no address to load); nothing it carried ran.
  const markup = await driver.executeScript(
    `const reply = [...document.querySelectorAll('[data-test="assistant-reply-text"]')].at(-1);
    const link = reply.querySelector('a');
    if (link) link.click();
    return { html: reply.innerHTML, href: link ? link.getAttribute('href') : null };`,
  );
  assert.doesNotMatch(markup.html, /onerror|javascript:/i);
  assert.equal(markup.href, null);
  await sleep(300);
  assert.equal(await driver.executeScript('return window.__assistantPwned;'), null);
});

test('the conversation is listed and renamed through the shell’s PATCH', async () => {
  const titles = () => driver.executeScript(
    `return [...document.querySelectorAll('[data-test="assistant-conversation"] .achat__entry-title')].map((e) => e.textContent.trim());`,
  );
  await waitFor('the conversation in the list', async () => (await titles()).length === 1);
  await click('assistant-conversation-rename');
  await waitFor('the rename dialog', () => driver.executeScript(`return document.querySelector('.dialog-box input') !== null;`));
  await driver.executeScript(
    `const field = document.querySelector('.dialog-box input');
    field.value = 'Toplantı maili';
    field.dispatchEvent(new Event('input'));
    document.querySelector('.dialog-box [data-test="confirm"]').click();`,
  );
  await waitFor('the new title', async () => (await titles())[0] === 'Toplantı maili');
  const patch = (await fake.requests()).find((request) => request.method === 'PATCH');
  assert.match(patch.path, /^\/api\/ai\/conversations\/\d+$/);
  assert.match(patch.authorization, /^Bearer /);
});

// A screenshot tool leaves only an image/png on the clipboard; the composer promises Ctrl+V.
test('a screenshot pasted with Ctrl+V is attached as an image file', async () => {
  const screenshot = encodeRgbaPng(5, 4, Buffer.alloc(5 * 4 * 4, 0x5a));
  const owner = offerOnClipboard(session.desktop.env, screenshot, 'image/png');
  try {
    await driver.executeScript(`document.querySelector('[data-test="assistant-input"]').focus();`);
    await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'key', 'ctrl+v');
    const upload = await waitFor('the pasted image at the service', async () => (await fake.uploads()).find((entry) => entry.path === '/api/files/upload'));
    const [{ fileName, contentType, sha256: hash }] = upload.files;
    assert.deepEqual({ fileName, contentType, hash }, { fileName: 'görüntü.png', contentType: 'image/png', hash: sha256(screenshot) });
    await waitFor('the attachment shown', async () => (await texts('assistant-attachment'))[0] === 'görüntü.png');
  } finally {
    owner.kill();
  }
});

// A browser's "Copy image" offers HTML beside the picture, here a JPEG: the picture is attached,
// named after its format.
test('an image a browser copied is attached as the file of its format', async () => {
  const photo = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from('JFIF tarayıcıdan')]);
  const uploads = (await fake.uploads()).length;
  const owner = await offerTargetsOnClipboard(session.desktop.env, { 'text/html': '<img src="https://example.com/foto.jpg">', 'image/jpeg': photo });
  try {
    await driver.executeScript(`document.querySelector('[data-test="assistant-input"]').focus();`);
    await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'key', 'ctrl+v');
    const upload = await waitFor('the pasted image at the service', async () => (await fake.uploads()).slice(uploads).find((entry) => entry.path === '/api/files/upload'));
    const [{ fileName, contentType, sha256: hash }] = upload.files;
    assert.deepEqual({ fileName, contentType, hash }, { fileName: 'görüntü.jpg', contentType: 'image/jpeg', hash: sha256(photo) });
    await waitFor('the attachment shown', async () => (await texts('assistant-attachment')).includes('görüntü.jpg'));
  } finally {
    owner.kill();
  }
});
