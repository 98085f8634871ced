// Mail in the real window against the fake online service: an HTML message holding scripts is
// shown in its frame without running them, and a reply sends the typed text, escaped, above the
// quote of the message.
//
// Needs the program built for the fake service (see frontend.test.js: ORVANE_FAKE_PORT).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageHelpers } from './lib/ui.js';

const WAIT_MS = 15_000;

let session;
let driver;

const { waitFor, text, click, fill, goTo, serviceCall, signInWindow } = pageHelpers(() => session, { waitMs: WAIT_MS });

before(async () => {
  session = await launchWithFakeService();
  ({ driver } = session);
});

after(async () => {
  await session?.close();
});

const HOSTILE = [
  '<p data-x="1">Toplantı notları</p>',
  '<script>parent.postMessage("script ran", "*"); parent.document.title = "ele geçirildi";</script>',
  '<img src="nowhere.png" onerror="parent.postMessage(\'handler ran\', \'*\')">',
  '<a href="https://example.com/rapor">rapor</a>',
].join('');

test('an HTML mail runs none of its scripts; a reply sends the escaped text above the quote', async () => {
  await signInWindow('ayse');
  await serviceCall('POST', '/__control/mail/messages', {
    body: {
      userId: 1,
      messages: [{ uniqueId: '41', from: { name: 'Zeynep "Z" <Yılmaz>', email: 'zeynep@example.com' }, subject: 'Rapor & özet', htmlBody: HOSTILE }],
    },
  });

  await goTo('/server/mail');
  await fill('host', 'imap.example.com');
  await fill('username', 'ayse@example.com');
  await fill('password', 'gizli');
  await click('connect');
  await waitFor('the message list', async () => (await text('mail-row'))?.includes('Rapor & özet'));

  // Whatever the message's code would post to the page lands here.
  await driver.executeScript(
    `window.__mailMessages = [];
    window.addEventListener('message', (event) => window.__mailMessages.push(String(event.data)));`,
  );
  const title = await driver.executeScript('return document.title;');
  await click('mail-row');
  await waitFor('the reading frame', () =>
    driver.executeScript(`const f = document.querySelector('[data-test="mail-frame"]'); return f && f.getAttribute('sandbox');`),
  );
  assert.equal(await driver.executeScript(`return document.querySelector('[data-test="mail-frame"]').getAttribute('sandbox');`), 'allow-popups');
  // The body stays inside the frame: the page itself never holds its markup.
  assert.equal(await driver.executeScript(`return document.querySelector('[data-x]');`), null);
  await sleep(1500);
  assert.deepEqual(await driver.executeScript('return window.__mailMessages;'), []);
  assert.equal(await driver.executeScript('return document.title;'), title);

  await click('reply');
  await waitFor('the compose form', async () => (await text('compose')) !== null);
  await fill('compose-body', 'Teşekkürler <b>&</b>\nyarın');
  await click('compose-send');
  await waitFor('the sent flash', async () => (await text('flash')) === 'Gönderildi');
  const { sent } = await serviceCall('GET', '/__control/mail');
  assert.equal(sent.length, 1);
  const [mail] = sent;
  assert.equal(mail.to, 'zeynep@example.com');
  assert.equal(mail.subject, 'Re: Rapor & özet');
  assert.equal(mail.isHtml, true);
  assert.ok(mail.body.startsWith('<div>Teşekkürler &lt;b&gt;&amp;&lt;/b&gt;<br>yarın</div><br><div'), mail.body);
  assert.ok(mail.body.includes('Kimden: Zeynep &quot;Z&quot; &lt;Yılmaz&gt; &lt;zeynep@example.com&gt;'), mail.body);
  assert.ok(mail.body.includes('Konu: Rapor &amp; özet'), mail.body);
  assert.ok(mail.body.endsWith(`${HOSTILE}</div>`), mail.body);
});

// The system's handler of web links in the window's sandbox: a desktop entry that notes each
// address it is given.
async function recordWebLinks() {
  const { XDG_DATA_HOME, XDG_CONFIG_HOME, root } = session.desktop.dirs;
  const log = join(root, 'opened-links.txt');
  await mkdir(join(XDG_DATA_HOME, 'applications'), { recursive: true });
  await writeFile(
    join(XDG_DATA_HOME, 'applications', 'link-recorder.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Link recorder', `Exec=/bin/sh -c 'echo "$1" >> ${log}' sh %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;', ''].join('\n'),
  );
  await writeFile(
    join(XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=link-recorder.desktop\nx-scheme-handler/https=link-recorder.desktop\n',
  );
  return async () => (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
}

test('a link in the mail opens in the system browser, and the window stays on the mail', async () => {
  const opened = await recordWebLinks();
  await waitFor('the reading frame', () => driver.executeScript(`return !!document.querySelector('[data-test="mail-frame"]');`));
  const frame = await driver.executeScript(`return document.querySelector('[data-test="mail-frame"]');`);
  await driver.switchToFrame(frame);
  try {
    await driver.clickElement(await driver.findElement('a[href="https://example.com/rapor"]'));
  } finally {
    await driver.switchToParentFrame();
  }
  await waitFor('the link handed to the system', async () => (await opened()).includes('https://example.com/rapor'));
  assert.equal(await driver.executeScript('return location.pathname;'), '/server/mail');
});

test('with the own preset and an address as the user name, mail goes out from that address; reading counts down the inbox', async () => {
  await goTo('/server/mail');
  await waitFor('the connect screen', async () => {
    if ((await text('back')) !== null) await click('back');
    return (await text('connect')) !== null;
  });
  await serviceCall('POST', '/__control/mail/messages', {
    body: { userId: 1, messages: ['Bir', 'İki'].map((subject, i) => ({ uniqueId: `5${i}`, subject, textBody: subject })) },
  });
  await driver.executeScript(`[...document.querySelectorAll('[data-test="preset"]')].find((b) => b.textContent.trim() === 'Trevix Mail').click();`);
  await fill('username', 'zeynep@trevix.app');
  await fill('password', 'gizli');
  await click('connect');
  await waitFor('the session', async () => (await text('new-message')) !== null);
  assert.equal(await driver.executeScript(`return document.querySelector('.mail__head strong').textContent.trim();`), 'zeynep@trevix.app');
  await waitFor('two unread in the inbox', async () => (await text('folder-unread')) === '2');

  await driver.executeScript(`[...document.querySelectorAll('[data-test="mail-row"]')].find((row) => row.dataset.uid === '50').click();`);
  await waitFor('one unread left', async () => (await text('folder-unread')) === '1');

  await click('new-message');
  await fill('compose-to', 'ali@example.com');
  await fill('compose-subject', 'Merhaba');
  await click('compose-send');
  const mail = await waitFor('the mail sent', async () => (await serviceCall('GET', '/__control/mail')).sent.find((m) => m.subject === 'Merhaba'));
  assert.equal(mail.from, 'zeynep@trevix.app');
  const { connects } = await serviceCall('GET', '/__control/mail');
  assert.equal(connects.at(-1).email, 'zeynep@trevix.app');
});

test('the open folder is read again when the mail page is shown again: a message that came meanwhile is listed', async () => {
  await signInWindow('mehmet');
  await serviceCall('POST', '/__control/mail/messages', { body: { userId: 2, messages: [{ subject: 'İlk mesaj', textBody: 'bir' }] } });
  await goTo('/server/mail');
  await fill('host', 'imap.example.com');
  await fill('username', 'mehmet@example.com');
  await fill('password', 'gizli');
  await click('connect');
  const subjects = () => driver.executeScript(`return [...document.querySelectorAll('[data-test="mail-row"]')].map((row) => row.textContent);`);
  await waitFor('the inbox', async () => (await subjects()).some((row) => row.includes('İlk mesaj')));

  await goTo('/home');
  await serviceCall('POST', '/__control/mail/messages', { body: { userId: 2, messages: [{ subject: 'Sonra gelen', textBody: 'iki' }] } });
  await goTo('/server/mail');
  await waitFor('the message that came meanwhile', async () => (await subjects()).some((row) => row.includes('Sonra gelen')));
  assert.ok((await subjects()).some((row) => row.includes('İlk mesaj')));
  assert.match(await text('list-head'), /INBOX \(2\)/);

  // A read again that fails leaves the messages listed and says so; "Tekrar dene" reads them.
  await goTo('/home');
  await serviceCall('POST', '/__control/failures', { body: { path: '/api/mail/messages/*', method: 'GET', status: 503, body: { error: 'Bakımda' }, times: 1 } });
  await serviceCall('POST', '/__control/mail/messages', { body: { userId: 2, messages: [{ subject: 'Üçüncü', textBody: 'üç' }] } });
  await goTo('/server/mail');
  await waitFor('the notice', async () => (await text('list-read-failed'))?.includes('Liste yenilenemedi'));
  assert.equal((await subjects()).length, 2);
  await click('list-read-retry');
  await waitFor('the third message', async () => (await subjects()).some((row) => row.includes('Üçüncü')));
  assert.equal(await text('list-read-failed'), null);
});
