// The window as a user meets it, screen by screen, at the sizes people use: nothing floats over a
// page's main buttons, Escape and a click beside them close dialogs and popovers, a page change
// closes a popover, and the top bar marks the section of the page on screen.
//
// Needs the program built for the fake online service (see frontend.test.js: ORVANE_FAKE_PORT) and,
// for the database row editor, the PostgreSQL server of scripts/test-servers.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { apiAs, pageHelpers } from './lib/ui.js';
import { invokeInPage } from './lib/page.js';

const run = promisify(execFile);
const TITLE = 'Trevix Orvane Desk';
const SIZES = [
  [1024, 700],
  [1440, 900],
];

let session;
const { waitFor, text, texts, click, fill, goTo, reloadAt, signInWindow, fillDatabaseForm, signOut, resizeWindow: resize } = pageHelpers(() => session);

// A real key press on the program's window, as the user's keyboard makes it.
async function pressKey(key) {
  const env = { ...process.env, DISPLAY: session.desktop.display };
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', TITLE], { env });
  const id = stdout.trim().split('\n')[0];
  await run('xdotool', ['windowfocus', '--sync', id, 'key', key], { env });
}

const shown = (name) => session.driver.executeScript(`return !!document.querySelector('[data-test="' + arguments[0] + '"]');`, name);

before(async () => {
  session = await launchWithFakeService();
  await signInWindow('ayse');
});

after(async () => {
  await session?.close();
});

// Each screen and the buttons a user comes to it for.
const SCREENS = [
  { path: '/assistant', buttons: ['assistant-send'] },
  { path: '/storage/files', buttons: ['upload', 'new-folder', 'crumb-root'] },
  { path: '/storage/notes', buttons: ['new-note', 'new-folder'] },
  { path: '/server/ssh', buttons: ['ssh-connect'] },
  { path: '/server/database', buttons: ['db-connect'] },
  { path: '/server/redis', buttons: ['redis-connect'] },
  { path: '/server/mail', buttons: ['connect', 'preset'] },
  { path: '/media/watch-party', buttons: ['new-room'] },
];

for (const [width, height] of SIZES) {
  test(`at ${width}×${height} nothing lies over a screen's main buttons`, async () => {
    await resize(width, height);
    for (const { path, buttons } of SCREENS) {
      await goTo(path);
      for (const name of buttons) {
        await waitFor(`${name} on ${path}`, () => shown(name));
        // Scrolled into view, the point at the button's centre must be the button (or inside it).
        const hit = await session.driver.executeScript(
          `const button = document.querySelector('[data-test="' + arguments[0] + '"]');
          button.scrollIntoView({ block: 'center', inline: 'center' });
          const box = button.getBoundingClientRect();
          const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return button.contains(top) ? 'button' : top ? top.outerHTML.slice(0, 160) : 'nothing';`,
          name,
        );
        assert.equal(hit, 'button', `${path} ${name} at ${width}×${height}: covered by ${hit}`);
      }
    }
  });
}

// ---- Everything fits at every size, and looks finished ----

// Page script: ways a screen looks unfinished. `notWhole` (see NOT_WHOLE, with the panels' checks
// below), whether a text fits on one line in a field's room, and the problems every screen is
// checked for: a button label broken over two lines, the page scrolling sideways.
const LOOKS = `
// The width of the scroll bar that WebKitGTK draws over the right end of a scrolling box (it takes
// no room of its own there) while the pointer is on it.
const SCROLLBAR_ROOM = 10;
function textFits(field, text) {
  const style = getComputedStyle(field);
  const context = document.createElement('canvas').getContext('2d');
  context.font = style.font;
  const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return context.measureText(text).width <= room + 0.5;
}
function lineTops(element) {
  const tops = new Set();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
  }
  return tops.size;
}
function everyScreen() {
  const problems = [];
  for (const button of document.querySelectorAll('.btn')) {
    if (button.getBoundingClientRect().width > 0 && lineTops(button) > 1) problems.push('a label on two lines: ' + button.textContent.trim());
  }
  const content = document.querySelector('.app-shell__content');
  if (content && content.scrollWidth > content.clientWidth) problems.push('the page scrolls sideways by ' + (content.scrollWidth - content.clientWidth) + ' px');
  // A dialog shows all of its width: what lies beyond its right edge is easily never found.
  for (const dialog of document.querySelectorAll('.dialog-box, [role="dialog"]')) {
    if (dialog.getBoundingClientRect().width > 0 && dialog.scrollWidth > dialog.clientWidth + 1)
      problems.push('a dialog scrolls sideways by ' + (dialog.scrollWidth - dialog.clientWidth) + ' px: ' + (dialog.dataset.test || dialog.className));
  }
  return problems;
}`;

// Runs a page script (with LOOKS and NOT_WHOLE) that answers a list of problems.
const problemsIn = (script, ...args) => session.driver.executeScript(`${LOOKS}\n${NOT_WHOLE}\n${script}`, ...args);

const pinia = `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia`;

function openAssistantPanel() {
  return session.driver.executeScript(
    `const pill = document.querySelector('[data-test="assistant-pill"]');
    const box = pill.getBoundingClientRect();
    for (const type of ['pointerdown', 'pointerup'])
      pill.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: box.left + 4, clientY: box.top + 4, pointerId: 1 }));`,
  );
}

// A new session of ayse on the service (the window's own stays as it is), for what the test itself
// puts there.
const ayseToken = async () => (await serviceCall('POST', '/__control/accounts/sign-in/ayse')).token;

// Each finding of a walk at 1024×700 and 1440×900: how its screen is reached, and the problems a
// page script finds there (none when it is right). Every screen is also checked for what
// `everyScreen` finds.
const FITS = [
  {
    name: 'the database view with a table open keeps its toolbar inside the window',
    path: '/server/database',
    open: showTableRows,
    close: leaveTableRows,
    check: () =>
      problemsIn(
        `const problems = [];
        for (const name of ['new-table', 'new-row', 'refresh', 'export-csv', 'export-sql', 'import']) {
          const button = document.querySelector('[data-test="' + name + '"]');
          const why = button ? notWhole(button) : 'missing';
          if (why) problems.push(name + ': ' + why);
        }
        const newTable = document.querySelector('[data-test="new-table"]');
        if (newTable.scrollWidth > newTable.clientWidth) problems.push('"+Tablo" runs out of its button');
        return problems;`,
      ),
  },
  {
    name: 'the note editor keeps "İptal" and "Kaydet" in view',
    path: '/storage/notes',
    async open() {
      await click('new-note');
      await waitFor('the note editor', () => shown('note-editor'));
    },
    close: () => click('editor-close'),
    check: () =>
      problemsIn(
        `return ['editor-close', 'editor-save'].map((name) => [name, notWhole(document.querySelector('[data-test="' + name + '"]'))])
          .filter(([, why]) => why).map(([name, why]) => name + ': ' + why);`,
      ),
  },
  {
    name: 'the SSH form shows a whole port and its fields’ whole hints',
    path: '/server/ssh',
    open: () => fill('ssh-port', '49734'),
    check: () =>
      problemsIn(
        `return ['ssh-port', 'ssh-host', 'ssh-user'].map((name) => document.querySelector('[data-test="' + name + '"]'))
          .filter((field) => !textFits(field, field.value || field.placeholder))
          .map((field) => field.dataset.test + ' cuts "' + (field.value || field.placeholder) + '"');`,
      ),
  },
  {
    name: '"Arkadaşla Paylaş" draws its boxes to tick at a size to hit',
    path: '/storage/files',
    async open() {
      const form = new FormData();
      form.append('file', new Blob(['rapor']), 'rapor.pdf');
      await apiAs(session.service, await ayseToken(), 'POST', '/storage/upload', form);
      await reloadAt('/storage/files');
      await waitFor('the file’s tile', () =>
        session.driver.executeScript(`return [...document.querySelectorAll('[data-test="tile"]')].some((e) => e.dataset.name === 'rapor.pdf');`),
      );
      await session.driver.executeScript(
        `const tile = [...document.querySelectorAll('[data-test="tile"]')].find((e) => e.dataset.name === 'rapor.pdf');
        tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
        [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'Arkadaşla Paylaş').click();`,
      );
      await waitFor('the permissions', () => shown('perm-view'));
    },
    close: () => click('share-friends'),
    check: () =>
      problemsIn(
        `const boxes = [...document.querySelectorAll('[data-test="share-friends"] input[type="checkbox"]')];
        return boxes.length ? boxes.map((box) => box.getBoundingClientRect()).filter((box) => box.width < 16 || box.height < 16)
          .map((box) => 'a box of ' + box.width + '×' + box.height + ' px') : ['no box to tick'];`,
      ),
  },
  {
    name: 'a note’s title keeps its width beside the note’s buttons',
    path: '/storage/notes',
    async open() {
      await apiAs(session.service, await ayseToken(), 'POST', '/notes', { title: 'Haftalık toplantı notları ve kararlar', content: 'gündem', color: '#6c5ce7' });
      await reloadAt('/storage/notes');
      await waitFor('the note', async () => (await texts('note-card')).length > 0);
    },
    check: () =>
      problemsIn(
        `return [...document.querySelectorAll('.notes__card-head')].flatMap((head) => {
          const title = head.querySelector('strong');
          const style = getComputedStyle(head);
          const room = head.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          const context = document.createElement('canvas').getContext('2d');
          context.font = getComputedStyle(title).font;
          const wanted = Math.min(context.measureText(title.textContent.trim()).width, room);
          const box = title.getBoundingClientRect();
          const buttons = head.querySelector('.notes__card-actions').getBoundingClientRect();
          const over = box.left < buttons.right && box.right > buttons.left && box.top < buttons.bottom && box.bottom > buttons.top;
          return box.width + 1 < wanted || over ? ['"' + title.textContent.trim() + '" squeezed to ' + Math.round(box.width) + ' of ' + Math.round(wanted) + ' px'] : [];
        });`,
      ),
  },
  { name: 'the voice page’s buttons keep their labels on one line', path: '/community/voice', check: () => problemsIn('return [];') },
  {
    name: 'the game manager’s version dialog shows every field of its rows',
    path: '/gamemanager',
    async open() {
      const { data: project } = await apiAs(session.service, await ayseToken(), 'POST', '/gamemanager/projects', { name: 'Yerleşim' });
      await reloadAt(`/gamemanager?p=${project.id}`);
      await waitFor('the open project', () => shown('gm-general'));
      await click('gm-tab-versions');
      await click('gm-version-add');
      await waitFor('the version dialog', () => shown('gm-version-dialog'));
    },
    close: () => click('gm-version-cancel'),
    check: () =>
      problemsIn(
        `const row = document.querySelector('[data-test="gm-version-row"]');
        return [...row.querySelectorAll('input, select, button')].map((field) => [field, notWhole(field)]).filter(([, why]) => why)
          .map(([field, why]) => (field.placeholder || field.dataset.test || field.tagName) + ': ' + why);`,
      ),
  },
  {
    name: 'the assistant panel shows its whole placeholder',
    path: '/home',
    async open() {
      await openAssistantPanel();
      await waitFor('the assistant panel', () => shown('assistant-panel'));
    },
    close: () => click('assistant-minimize'),
    check: () =>
      problemsIn(
        `const input = document.querySelector('[data-test="assistant-panel"] [data-test="assistant-input"]');
        return textFits(input, input.placeholder) ? [] : ['the placeholder is cut'];`,
      ),
  },
  {
    name: 'a side-rail job keeps its count and its close button apart',
    path: '/home',
    open: () =>
      session.driver.executeScript(
        `const jobs = ${pinia}._s.get('jobs');
        for (const id of ['1', '2']) jobs.start({ id: 'e2e-job-' + id, label: 'Arşiv ' + id, path: '/tools/archive', icon: 'pi pi-box', cancel: () => {} });`,
      ),
    close: () => session.driver.executeScript(`const jobs = ${pinia}._s.get('jobs'); for (const id of ['1', '2']) jobs.finish('e2e-job-' + id);`),
    check: () =>
      problemsIn(
        `const chip = [...document.querySelectorAll('[data-test="job-chip"]')].find((c) => c.querySelector('[data-test="job-count"]'));
        if (!chip) return ['no chip with a count'];
        const count = chip.querySelector('[data-test="job-count"]').getBoundingClientRect();
        const close = chip.querySelector('[data-test="job-cancel"]').getBoundingClientRect();
        const apart = count.right <= close.left || close.right <= count.left || count.bottom <= close.top || close.bottom <= count.top;
        return apart ? [] : ['the count lies under the close button'];`,
      ),
  },
  {
    name: '"Ana Klasör" and "Herkese açık görünüm" are drawn as the program’s links',
    path: '/storage/files',
    async check() {
      const problems = [];
      for (const [path, link] of [
        ['/storage/files', '[data-test="crumb-root"]'],
        ['/profile', 'a[href^="/profile/"]'],
      ]) {
        await goTo(path);
        await waitFor(`the link on ${path}`, () => session.driver.executeScript('return !!document.querySelector(arguments[0]);', link));
        problems.push(
          ...(await problemsIn(
            `const probe = document.createElement('span');
            probe.style.color = 'var(--accent)';
            document.body.append(probe);
            const accent = getComputedStyle(probe).color;
            probe.remove();
            const seen = getComputedStyle(document.querySelector(arguments[0])).color;
            return seen === accent ? [] : [arguments[0] + ' drawn in ' + seen];`,
            link,
          )),
        );
      }
      return problems;
    },
  },
  {
    name: 'a device row keeps the device’s name and its system apart',
    path: '/profile',
    async open() {
      await click('tab-devices');
      await waitFor('the device rows', async () => (await texts('device-row')).length > 0);
    },
    check: () =>
      problemsIn(
        `return [...document.querySelectorAll('[data-test="device-row"]')].flatMap((row) => {
          const name = row.querySelector('[data-test="device-name"]').getBoundingClientRect();
          const platform = row.querySelector('[data-test="device-platform"]').getBoundingClientRect();
          return platform.left - name.right >= 4 || platform.top >= name.bottom ? [] : [row.textContent.trim().slice(0, 40) + ': no room after the name'];
        });`,
      ),
  },
  {
    name: 'the profile’s e-mail breaks at its "@" or a dot, never inside a word',
    path: '/profile',
    async open() {
      await click('tab-profile');
      await waitFor('the e-mail', async () => (await text('profile-email'))?.includes('@'));
    },
    check: () =>
      problemsIn(
        `const problems = [];
        const walker = document.createTreeWalker(document.querySelector('[data-test="profile-email"]'), NodeFilter.SHOW_TEXT);
        let lastTop = null;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.textContent.length; i++) {
            if (!node.textContent[i].trim()) continue;
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const top = Math.round(range.getBoundingClientRect().top);
            if (lastTop !== null && top > lastTop && !'@.'.includes(node.textContent[i])) problems.push('a line starts with "' + node.textContent.slice(i) + '"');
            lastTop = top;
          }
        }
        return problems;`,
      ),
  },
  {
    name: 'a flash message leaves what lies below it in place',
    path: '/profile',
    async open() {
      await click('tab-profile');
      await waitFor('the profile form', () => shown('form-username'));
    },
    close: () => click('revert'),
    async check() {
      const saveTop = () => session.driver.executeScript(`return document.querySelector('[data-test="save"]').getBoundingClientRect().top;`);
      // A name too short is refused on the spot, with a flash.
      await fill('form-username', 'ab');
      await click('save');
      await waitFor('the flash', () => shown('flash'));
      const withFlash = await saveTop();
      await waitFor('the flash gone', async () => !(await shown('flash')));
      const without = await saveTop();
      return withFlash === without ? [] : [`"Kaydet" moved by ${withFlash - without} px`];
    },
  },
  {
    name: 'a failure said on the security tab leaves the two-step card uncovered',
    path: '/profile',
    async open() {
      await click('tab-security');
      await waitFor('the two-step card', () => shown('two-factor-card'));
    },
    async check() {
      // New passwords that differ are refused on the spot, with a flash.
      await session.driver.executeScript(
        `const set = (field, value) => { field.value = value; field.dispatchEvent(new Event('input', { bubbles: true })); };
        set(document.querySelector('input[autocomplete="current-password"]'), 'parola123');
        const [next, repeated] = document.querySelectorAll('input[autocomplete="new-password"]');
        set(next, 'yeniParola1');
        set(repeated, 'baskaParola2');`,
      );
      await session.driver.executeScript(
        `[...document.querySelectorAll('.profile__pane .btn')].find((b) => b.textContent.trim() === 'Şifreyi değiştir').click();`,
      );
      await waitFor('the flash', () => shown('flash'));
      return problemsIn(
        `const flash = document.querySelector('[data-test="flash"]').getBoundingClientRect();
        const card = document.querySelector('[data-test="two-factor-card"]').getBoundingClientRect();
        const over = flash.left < card.right && flash.right > card.left && flash.top < card.bottom && flash.bottom > card.top;
        return over ? ['the flash lies over the two-step card by ' + Math.round(flash.bottom - card.top) + ' px'] : [];`,
      );
    },
  },
  {
    name: 'the dialog for a machine registered before keeps every button whole, "Vazgeç" too',
    path: '/storage/sync',
    async open() {
      // The service knows this machine by its fingerprint under a long name, as after a reinstall.
      const print = await invokeInPage(session.driver, 'sync_fingerprint', {});
      assert.ok(print.ok, print.error);
      await apiAs(session.service, await ayseToken(), 'POST', '/sync/devices', {
        name: 'Eski Çalışma Masaüstü Bilgisayarı',
        platform: 'linux',
        fingerprint: print.value,
      });
      await reloadAt('/storage/sync');
      await waitFor('the known machine', () => shown('setup-resume'));
    },
    close: () =>
      session.driver.executeScript(
        `[...document.querySelectorAll('[data-test="setup-dialog"] .btn')].find((b) => b.textContent.trim() === 'Vazgeç').click();`,
      ),
    check: () =>
      problemsIn(
        `return [...document.querySelectorAll('[data-test="setup-dialog"] .dialog-box__actions .btn')].map((button) => [button.textContent.trim(), notWhole(button)])
          .filter(([, why]) => why).map(([label, why]) => '"' + label + '": ' + why);`,
      ),
  },
  {
    name: 'the database grid’s edit and delete column hides the columns that pass under it',
    path: '/server/database',
    open: () => showTable('e2e_wide', `CREATE TABLE e2e_wide (id int PRIMARY KEY, ${WIDE_COLUMNS.map((c) => `${c} text`).join(', ')});
      INSERT INTO e2e_wide SELECT n, ${WIDE_COLUMNS.map(() => `repeat('genis', 12)`).join(', ')} FROM generate_series(1, 2) AS n;`),
    close: () => leaveTable('e2e_wide'),
    check: () =>
      problemsIn(
        `const content = document.querySelector('[data-test="data-grid"]');
        if (content.scrollWidth <= content.clientWidth) return ['the grid is not wider than its room'];
        content.scrollLeft = (content.scrollWidth - content.clientWidth) / 2;
        const cell = document.querySelector('[data-test="grid-row"] .vgrid__actions');
        const box = cell.getBoundingClientRect();
        const frame = content.getBoundingClientRect();
        const edge = frame.left + content.clientLeft + content.clientWidth;
        const y = box.top + box.height / 2;
        const problems = [];
        for (let x = box.left + 1; x < edge - 0.5; x += 2) {
          const hit = document.elementFromPoint(x, y);
          if (!cell.contains(hit)) problems.push(Math.round(edge - x) + ' px from the edge: ' + (hit ? hit.tagName + ' ' + hit.textContent.trim().slice(0, 20) : 'nothing'));
        }
        return problems.slice(0, 3);`,
      ),
  },
  {
    name: '"Yeni Not" and the note cards keep their right edge clear of the scroll bar',
    path: '/storage/notes',
    async open() {
      const token = await ayseToken();
      for (let i = 1; i <= 24; i++)
        await apiAs(session.service, token, 'POST', '/notes', { title: `Kaydırma ${i}`, content: 'bir\niki\nüç\ndört', color: '#00b894' });
      await reloadAt('/storage/notes');
      await waitFor('the notes', async () => (await texts('note-card')).length >= 24);
    },
    check: () =>
      problemsIn(
        `const main = document.querySelector('.notes__main');
        if (main.scrollHeight <= main.clientHeight) return ['the notes do not scroll'];
        const frame = main.getBoundingClientRect();
        // Where the scroll bar is drawn: beside the content, or over its right end.
        const inner = Math.min(frame.left + main.clientLeft + main.clientWidth, frame.right - SCROLLBAR_ROOM);
        return [document.querySelector('[data-test="new-note"]'), ...document.querySelectorAll('[data-test="note-card"]')]
          .filter((element) => element.getBoundingClientRect().right > inner + 0.5)
          .map((element) => (element.dataset.test === 'new-note' ? '"Yeni Not"' : 'a card') + ' reaches ' + Math.round(element.getBoundingClientRect().right - inner) + ' px under the scroll bar')
          .slice(0, 3);`,
      ),
  },
];

// The columns of a table wider than any window, so its rows scroll sideways under their buttons.
const WIDE_COLUMNS = ['alfa', 'beta', 'gama', 'delta', 'epsilon', 'zeta', 'eta', 'teta'];

// The problems a check finds once the screen has settled after a resize (a terminal fits itself
// to its pane a moment later): none, or those it still finds after five seconds.
async function settledProblems(check) {
  let problems = [];
  const look = async () => {
    try {
      problems = [...(await check()), ...(await problemsIn('return everyScreen();'))];
    } catch (error) {
      problems = [`the check failed: ${error.message}`];
    }
    return problems.length === 0;
  };
  await waitFor('a screen without problems', look, 5000).catch(() => {});
  return problems;
}

for (const { name, path, open, close, check } of FITS) {
  test(`at 1024×700 and 1440×900 ${name}`, async () => {
    await goTo(path);
    await open?.();
    const found = {};
    for (const [width, height] of SIZES) {
      await resize(width, height);
      found[`${width}×${height}`] = await settledProblems(check);
    }
    await close?.();
    assert.deepEqual(found, Object.fromEntries(SIZES.map(([width, height]) => [`${width}×${height}`, []])));
  });
}

test('Escape minimises the assistant panel, as a press beside it does', async () => {
  await goTo('/home');
  for (const how of ['Escape', 'a press beside it']) {
    await openAssistantPanel();
    await waitFor('the assistant panel', () => shown('assistant-panel'));
    if (how === 'Escape') await pressKey('Escape');
    else
      await session.driver.executeScript(
        `const target = document.elementFromPoint(200, 200);
        target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 200, clientY: 200, pointerId: 1 }));`,
      );
    await waitFor(`the panel minimised by ${how}`, async () => !(await shown('assistant-panel')) && (await shown('assistant-pill')));
  }
});

test('the top bar marks the section of the page on screen, and none outside every section', async () => {
  const marked = () =>
    session.driver.executeScript(
      `return [...document.querySelectorAll('[data-test="group-button"].icon-btn--active')].map((b) => b.getAttribute('aria-label'));`,
    );
  for (const [path, sections] of [
    ['/storage/notes', ['Depolama']],
    ['/profile', []],
    ['/server/redis', ['Sunucu']],
    ['/assistant', []],
    ['/gamemanager', ['Game Manager']],
  ]) {
    await goTo(path);
    await waitFor(`the marked section on ${path}`, async () => JSON.stringify(await marked()) === JSON.stringify(sections));
  }
});

function psql(sql) {
  execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
  });
}

// A mail session on the fake service, so "Yeni Mesaj" is there.
async function openMailSession() {
  await fill('host', 'imap.example.com');
  await fill('username', 'ayse@example.com');
  await fill('password', 'gizli');
  await click('connect');
  await waitFor('the mail session', async () => (await text('new-message')) !== null);
}

// A PostgreSQL table of two rows, made by `create`, on screen, so a row has its pencil.
async function showTable(table, create) {
  psql(`DROP TABLE IF EXISTS ${table}; ${create}`);
  await fillDatabaseForm();
  await click('db-connect');
  const row = async () => (await texts('db-table')).findIndex((name) => name.startsWith(table));
  await waitFor('the table list', async () => (await row()) >= 0);
  await click('db-table', await row());
  await waitFor('the rows', async () => (await texts('grid-row')).length === 2);
}

async function leaveTable(table) {
  await click('db-disconnect');
  psql(`DROP TABLE ${table}`);
}

function showTableRows() {
  return showTable('e2e_layers', "CREATE TABLE e2e_layers (id int PRIMARY KEY, ad text); INSERT INTO e2e_layers VALUES (1, 'a'), (2, 'b');");
}

function leaveTableRows() {
  return leaveTable('e2e_layers');
}

// How each dialog or popover opens, what it is named by, and the field a dialog starts in (a
// key column of an edited row is read-only, so the row editor starts in the next one).
const LAYERS = [
  { name: 'the note editor', path: '/storage/notes', open: 'new-note', layer: 'note-editor', field: 'editor-title' },
  { name: 'the watch party’s "Yeni Oda"', path: '/media/watch-party', open: 'new-room', layer: 'new-room-dialog', field: 'room-name' },
  { name: 'the notifications popover', path: '/home', open: 'notifications-button', layer: 'popover-notifications' },
  { name: 'the friends popover', path: '/home', open: 'friends-button', layer: 'popover-friends' },
  { name: 'mail compose', path: '/server/mail', before: openMailSession, open: 'new-message', layer: 'compose', field: 'compose-to' },
  { name: 'the voice "create room" dialog', path: '/community/voice', open: 'voice-create', layer: 'voice-create-dialog', field: 'voice-new-name' },
  { name: 'the database row editor', path: '/server/database', before: showTableRows, after: leaveTableRows, open: 'edit-row', layer: 'row-dialog', field: 'field-ad' },
];

const focusedField = () => session.driver.executeScript('return document.activeElement?.dataset.test ?? null;');

for (const { name, path, before: prepare, after: tidy, open, layer, field } of LAYERS) {
  test(`${name} ${field ? 'starts in its first field and ' : ''}closes by Escape and by a click beside it`, async () => {
    await goTo(path);
    await prepare?.();
    await click(open);
    await waitFor(`${name} open`, () => shown(layer));
    if (field) await waitFor(`the focus in ${field}`, async () => (await focusedField()) === field);
    await pressKey('Escape');
    await waitFor(`${name} closed by Escape`, async () => !(await shown(layer)));

    await click(open);
    await waitFor(`${name} open again`, () => shown(layer));
    // A click near the window's bottom-right corner lies beside every dialog and popover.
    await session.driver.executeScript(
      `const target = document.elementFromPoint(innerWidth - 20, innerHeight - 20);
      for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: innerWidth - 20, clientY: innerHeight - 20 }));`,
    );
    await waitFor(`${name} closed by a click beside it`, async () => !(await shown(layer)));
    await tidy?.();
  });
}

test('the archive form’s "Format" label stands on the centre line of its row', async () => {
  await goTo('/tools/archive');
  await click('tab-create');
  const offsets = await waitFor('the format box', () =>
    session.driver.executeScript(
      `const select = document.querySelector('[data-test="format"]');
      if (!select) return null;
      const label = [...select.parentElement.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      const range = document.createRange();
      range.selectNodeContents(label);
      const middle = (box) => box.top + box.height / 2;
      const button = middle(document.querySelector('[data-test="add-files"]').getBoundingClientRect());
      return { label: Math.round(middle(range.getBoundingClientRect()) - button), select: Math.round(middle(select.getBoundingClientRect()) - button) };`,
    ),
  );
  assert.ok(Math.abs(offsets.label) <= 2 && Math.abs(offsets.select) <= 2, `off the row's centre line by ${JSON.stringify(offsets)} px`);
});

test('a page change closes the notifications popover, which sits under its bell and shows all of its head', async () => {
  await resize(1920, 1080);
  await goTo('/home');
  await click('notifications-button');
  await waitFor('the popover', () => shown('popover-notifications'));
  const fit = await session.driver.executeScript(
    `const bell = document.querySelector('[data-test="notifications-button"]').getBoundingClientRect();
    const popover = document.querySelector('[data-test="popover-notifications"]');
    const box = popover.getBoundingClientRect();
    const clear = document.querySelector('[data-test="clear"]');
    return {
      under: box.top >= bell.bottom && box.top - bell.bottom < 24 && box.left <= bell.left && box.right >= bell.right - 1,
      inside: box.left >= 0 && box.right <= innerWidth,
      clearWhole: clear.scrollWidth <= clear.clientWidth && clear.getBoundingClientRect().right <= box.right,
      clearText: clear.innerText.trim(),
    };`,
  );
  assert.deepEqual(fit, { under: true, inside: true, clearWhole: true, clearText: 'Temizle' });

  await goTo('/storage/notes');
  await waitFor('the popover closed by the page change', async () => !(await shown('popover-notifications')));
});

test('the account screens start in their first field, and titles are upper-cased the Turkish way', async () => {
  await goTo('/server/redis');
  const titles = await waitFor('the connection titles', () =>
    session.driver.executeScript(`const titles = [...document.querySelectorAll('.conn__title')].map((t) => t.innerText.trim()); return titles.length >= 2 && titles;`),
  );
  assert.deepEqual(titles.slice(0, 2), ['KAYITLI BAĞLANTILAR', 'YENİ BAĞLANTI']);

  await signOut();
  await click('sign-in');
  await waitFor('the focus in username on /login', async () => (await focusedField()) === 'username');
  for (const [path, field] of [
    ['/register', 'username'],
    ['/forgot', 'email'],
  ]) {
    await goTo(path);
    await waitFor(`the focus in ${field} on ${path}`, async () => (await focusedField()) === field);
  }
});

// ---- Chat, downloads and badges where the user meets them ----

const PANEL_SIZES = [
  [1024, 700],
  [1280, 800],
];
const MiB = 1024 * 1024;
const { serviceCall } = pageHelpers(() => session);
let ayse;
let mehmet;

// Page script: why `element` is not whole on screen (cut by a box that clips it, off the window,
// or under another element at its centre), or null when it is.
const NOT_WHOLE = `function notWhole(element) {
  const name = (e) => (e.dataset && e.dataset.test) || e.className || e.tagName;
  const box = element.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return 'not drawn';
  for (let clip = element.parentElement; clip; clip = clip.parentElement) {
    const style = getComputedStyle(clip);
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
      const frame = clip.getBoundingClientRect();
      if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5)
        return 'cut by ' + name(clip);
    }
    // A box fixed to the window (a dialog's overlay) is not clipped by what holds it.
    if (style.position === 'fixed') break;
  }
  if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) return 'off the window';
  const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return element.contains(top) ? null : 'under ' + (top ? name(top) : 'nothing');
}`;

// Each named element (the last match of its selector) inside `holder`: whether it is whole, and
// whether the holder and its scrolling parts stay within their width (no horizontal scrollbar).
async function fitIn(holder, selectors) {
  return session.driver.executeScript(
    `${NOT_WHOLE}
    const holder = document.querySelector(arguments[0]);
    if (!holder) return { missing: arguments[0] };
    const seen = {};
    for (const selector of arguments[1]) {
      const element = [...holder.querySelectorAll(selector)].at(-1);
      seen[selector] = element ? notWhole(element) : 'missing';
    }
    const wide = [holder, ...holder.querySelectorAll('*')].filter((e) => {
      const style = getComputedStyle(e);
      return (style.overflowX === 'auto' || style.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1;
    });
    seen.scrollsSideways = wide.map((e) => (e.dataset && e.dataset.test) || e.className);
    return seen;`,
    holder,
    selectors,
  );
}

const allWhole = (selectors) => ({ ...Object.fromEntries(selectors.map((selector) => [selector, null])), scrollsSideways: [] });

// What the two tests below start from, made once by whichever runs first, so that one failing
// leaves the other its scene whole: ayse signed in afresh (the tests above end signed out), a
// friend request from mehmet pushed to her window, a download held after its first MiB and an
// open mail session with one unread message.
let scene;
function badgedScene() {
  scene ??= (async () => {
    const windowToken = await signInWindow('ayse');
    ayse = await serviceCall('POST', '/__control/accounts/sign-in/ayse');
    mehmet = await serviceCall('POST', '/__control/accounts/sign-in/mehmet');
    // The request's notification comes only as a push, which needs the window on the hub.
    await waitFor('the window on the hub', async () => (await session.fake.hubConnections()).some((c) => c.accessToken === windowToken));
    await apiAs(session.service, mehmet.token, 'POST', '/friends/requests', { userId: ayse.user.id });

    // A download that stalls after its first MiB keeps counting as active.
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(3 * MiB)]), 'yedek.bin');
    const file = await apiAs(session.service, ayse.token, 'POST', '/storage/upload', form);
    await session.fake.holdDownload(file.fileId, MiB);
    await goTo('/storage/files');
    await waitFor('the file’s tile', () =>
      session.driver.executeScript(`return [...document.querySelectorAll('[data-test="tile"]')].some((e) => e.dataset.name === 'yedek.bin');`),
    );
    await session.driver.executeScript(
      `const tile = [...document.querySelectorAll('[data-test="tile"]')].find((e) => e.dataset.name === 'yedek.bin');
      tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
      [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'İndir').click();`,
    );
    await waitFor('the download held', async () => (await session.fake.heldDownload(file.fileId)).started);
    // Nothing arrives any more: the row says it waits instead of its last speed.
    await waitFor('the stalled row', async () => (await text('download-meta'))?.endsWith('bekleniyor'));
    await click('popover-backdrop');

    await serviceCall('POST', '/__control/mail/messages', {
      body: { userId: ayse.user.id, messages: [{ uniqueId: '7', from: { name: 'Zeynep', email: 'zeynep@example.com' }, subject: 'Okunmadı' }] },
    });
    await goTo('/server/mail');
    await fill('host', 'imap.example.com');
    await fill('username', 'ayse@example.com');
    await fill('password', 'gizli');
    await click('connect');
    await waitFor('the unread count of the inbox', async () => (await text('folder-unread')) === '1');
  })();
  return scene;
}

test('an incoming friend request, a held download and unread mail badge their own buttons and cover no other control', async () => {
  await resize(1280, 800);
  await badgedScene();
  await waitFor('the friends badge', async () => (await text('friends-badge')) === '1');
  // The open mail session is idle now: its side-rail entry stands still.
  await goTo('/server/mail');
  await waitFor('a still mail entry', () =>
    session.driver.executeScript(`const ring = document.querySelector('[data-test="job-chip"] svg'); return ring && ring.classList.contains('ring--still');`),
  );

  const BADGES = [
    { path: '/storage/files', badge: 'notifications-badge', owner: '[data-test="notifications-button"]' },
    { path: '/storage/files', badge: 'downloads-badge', owner: '[data-test="downloads-button"]' },
    { path: '/storage/files', badge: 'friends-badge', owner: '[data-test="friends-button"]' },
    { path: '/storage/files', badge: 'active-count', owner: '.storage__side [data-test="downloads-head"]' },
    { path: '/server/mail', badge: 'folder-unread', owner: '[data-test="folder"]' },
  ];
  for (const [width, height] of PANEL_SIZES) {
    await resize(width, height);
    for (const { path, badge, owner } of BADGES) {
      await goTo(path);
      await waitFor(`${badge} on ${path}`, () => shown(badge));
      const place = await session.driver.executeScript(
        `const badge = document.querySelector('[data-test="' + arguments[0] + '"]');
        const owner = badge.closest(arguments[1]);
        if (!owner) return 'not inside ' + arguments[1];
        const box = badge.getBoundingClientRect();
        const frame = owner.getBoundingClientRect();
        if (box.left < frame.left || box.right > frame.right || box.top < frame.top || box.bottom > frame.bottom) return 'outside its owner';
        const over = [...document.querySelectorAll('button, a, input, select, textarea')].find((control) => {
          if (control.contains(badge)) return false;
          const other = control.getBoundingClientRect();
          return other.width > 0 && box.left < other.right && box.right > other.left && box.top < other.bottom && box.bottom > other.top;
        });
        return over ? 'over ' + (over.title || over.dataset.test || over.textContent.trim()) : 'in place';`,
        badge,
        owner,
      );
      assert.equal(place, 'in place', `${badge} on ${path} at ${width}×${height}`);
    }
  }
});

test('the chat and the downloads list fit where they are shown, buttons and read ticks whole', async () => {
  await badgedScene();
  const [request] = (await apiAs(session.service, ayse.token, 'GET', '/friends/requests/incoming')).requests;
  await apiAs(session.service, ayse.token, 'POST', `/friends/requests/${request.id}/accept`);
  for (const [from, to, content] of [
    [mehmet, ayse, 'Selam, yarınki toplantının notlarını gönderebilir misin?'],
    [ayse, mehmet, 'Tabii, birazdan gönderiyorum; ' + 'uzun bir açıklama '.repeat(8)],
  ])
    await apiAs(session.service, from.token, 'POST', '/chat/messages', { receiverId: to.user.id, content });
  const form = new FormData();
  form.append('receiverId', String(mehmet.user.id));
  form.append('file', new Blob(['toplantı'.repeat(2)]), 'toplanti-notlari-ve-karar-listesi-2024.txt');
  await apiAs(session.service, ayse.token, 'POST', '/chat/messages/file', form);

  const PANELS = [
    {
      name: 'the friends popover with a chat',
      async open() {
        await goTo('/home');
        await click('friends-button');
        await click('friend-row');
        await waitFor('the file bubble', async () => (await text('messages'))?.includes('toplanti-notlari'));
      },
      holder: '[data-test="popover-friends"]',
      whole: ['[data-test="friend-row"]', '[data-test="chat-send"]', '[data-test="close-chat"]', '[data-test="chat-input"]', '.friends__bubble--mine', '[data-test="tick"]'],
    },
    {
      name: 'the downloads popover',
      async open() {
        await goTo('/home');
        await click('downloads-button');
      },
      holder: '[data-test="popover-downloads"]',
      whole: ['[data-test="choose-folder"]', '[data-test="clear-finished"]', '[data-test="pause"]', '[data-test="close"]'],
    },
    {
      name: 'the file manager’s downloads',
      async open() {
        await goTo('/storage/files');
      },
      holder: '.storage__side',
      whole: ['[data-test="choose-folder"]', '[data-test="clear-finished"]', '[data-test="pause"]', '[data-test="close"]'],
    },
  ];
  for (const [width, height] of PANEL_SIZES) {
    await resize(width, height);
    for (const panel of PANELS) {
      await panel.open();
      await waitFor(`${panel.name} open`, () => session.driver.executeScript('return !!document.querySelector(arguments[0]);', panel.holder));
      assert.deepEqual(await fitIn(panel.holder, panel.whole), allWhole(panel.whole), `${panel.name} at ${width}×${height}`);
      await session.driver.executeScript(`document.querySelector('[data-test="popover-backdrop"]')?.click();`);
    }
  }

  // The preview of the last message draws its paper clip, not the box of a missing glyph.
  await goTo('/home');
  await click('friends-button');
  const preview = await waitFor('the preview', async () => {
    const seen = await session.driver.executeScript(`return document.querySelector('.friends__preview')?.textContent;`);
    return seen?.startsWith('Sen: 📎') && seen;
  });
  assert.equal(preview, 'Sen: 📎 toplanti-notlari-ve-karar-listesi-2024.txt');
  const drawn = await session.driver.executeScript(
    `const font = getComputedStyle(document.querySelector('.friends__preview')).font;
    const pixels = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const context = canvas.getContext('2d');
      context.font = font;
      context.textBaseline = 'top';
      context.fillText(text, 4, 4);
      return context.getImageData(0, 0, 48, 48).data.join();
    };
    // U+0378 is no character at all: every font draws it as the missing glyph.
    return pixels('📎') !== pixels('\u0378');`,
  );
  assert.equal(drawn, true, 'the paper clip is drawn as the missing glyph');
  await session.driver.executeScript(`document.querySelector('[data-test="popover-backdrop"]')?.click();`);
});
