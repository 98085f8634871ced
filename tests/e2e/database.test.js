// The database and Redis views in the real window, against the loopback PostgreSQL and Redis
// servers of scripts/test-servers and the fake online service: a saved profile connected from
// its row, paging, row edits and deletes; a JSON string with a 19-digit integer kept intact, a
// list element removed by position, a rename onto an existing key and the console.
//
// Needs the program built for the fake service (ORVANE_FAKE_PORT) and the servers' variables.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { serverEnv as env } from './lib/servers.js';
import { pageHelpers, storeSignIn } from './lib/ui.js';
import { offerOnClipboard } from './lib/x11.js';

const WAIT_MS = 15_000;

let session;
let driver;

const page = pageHelpers(() => session, { waitMs: WAIT_MS, changeAfterInput: true });
const { text, texts, click, fill, reloadAt, signOut, submitSignIn, signedInAs, goTo, fillDatabaseForm } = page;
// An array a probe answers is what it has seen so far, never a success.
const waitFor = (what, probe, timeoutMs) =>
  page.waitFor(
    what,
    async () => {
      const seen = await probe();
      if (Array.isArray(seen)) throw new Error(JSON.stringify(seen));
      return seen;
    },
    timeoutMs,
  );

// The rows a grid holds (it draws only those on screen), its header row not counted.
const gridRows = (name) =>
  driver.executeScript(`const grid = document.querySelector('[data-test="${name}"]'); return grid ? Number(grid.getAttribute('aria-rowcount')) - 1 : null;`);

const flashIs = (name, wanted) => waitFor(`the flash "${wanted}"`, async () => (await text(name)) === wanted);

function psql(sql) {
  return execFileSync('psql', ['-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tAc', sql], {
    env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') },
    encoding: 'utf8',
  }).trim();
}

function mariadb(sql) {
  return execFileSync(
    'mariadb',
    ['-h', env('ORVANE_MYSQL_HOST'), '-P', env('ORVANE_MYSQL_PORT'), '-u', env('ORVANE_MYSQL_USER'), env('ORVANE_MYSQL_DB'), '-N', '-B', '-e', sql],
    { env: { ...process.env, MYSQL_PWD: env('ORVANE_MYSQL_PASSWORD') }, encoding: 'utf8' },
  ).trim();
}

function redis(...args) {
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', env('ORVANE_REDIS_PORT'), ...args], { encoding: 'utf8' }).trim();
}

before(async () => {
  // The servers' variables are checked before the window starts.
  for (const name of ['ORVANE_PG_HOST', 'ORVANE_PG_PORT', 'ORVANE_MYSQL_HOST', 'ORVANE_MYSQL_PORT', 'ORVANE_REDIS_PORT', 'ORVANE_REDIS_CLUSTER_PORTS'])
    env(name);
  session = await launchWithFakeService();
  driver = session.driver;
  await session.fake.reset();
  await storeSignIn(session, 'ayse');
});

after(async () => {
  await session?.close();
});

describe('database view', () => {
  test('a saved PostgreSQL profile connects; pages, edits and deletes rows', async () => {
    psql(
      'DROP TABLE IF EXISTS e2e_people; CREATE TABLE e2e_people (id bigint PRIMARY KEY, ad text); ' +
        "INSERT INTO e2e_people SELECT 9007199254740993 + g, 'kisi' || g FROM generate_series(1, 250) g;",
    );
    await reloadAt('/server/database');
    await waitFor('the signed-in view', async () => (await text('database-view')) !== null);
    await fillDatabaseForm();
    await fill('db-save-password', true);
    await click('db-save');
    await flashIs('db-flash', 'Bağlantı kaydedildi');
    const [saved] = (await session.fake.state()).connections;
    assert.equal(saved.connectionData.password, env('ORVANE_PG_PASSWORD'));

    await click('saved-row');
    await waitFor('the table list', async () => (await texts('db-table')).includes('e2e_people'));
    await click('db-table', (await texts('db-table')).indexOf('e2e_people'));
    await waitFor('the first page', async () => (await gridRows('data-grid')) === 100);
    await click('page-next');
    await click('page-next');
    // The pager moves at the click; the rows follow with the page's answer.
    await waitFor('the last page', async () =>
      (await text('pager-text')) === '201–250 / 250' && (await gridRows('data-grid')) === 50);

    // Every id lies beyond 2^53: an edit must reach exactly the row shown.
    const firstId = await driver.executeScript(`return document.querySelector('[data-test="grid-row"] [role="gridcell"]').textContent.trim();`);
    assert.match(firstId, /^90071992547\d{5}$/);
    await click('edit-row');
    await fill('field-ad', 'değişti');
    await click('row-save');
    await flashIs('db-flash', 'Satır güncellendi');
    assert.equal(psql(`SELECT ad FROM e2e_people WHERE id = ${firstId}`), 'değişti');
    // The edited row stays where it was, at the top of its page.
    await waitFor('the edited row in its place', async () => {
      const first = await texts('grid-row').then((rows) => rows[0]);
      return first.startsWith(firstId) && first.includes('değişti') ? true : [first];
    });

    await click('delete-row', 1);
    await click('confirm');
    await flashIs('db-flash', 'Silindi');
    assert.equal(psql('SELECT count(*) FROM e2e_people'), '249');
    await waitFor('the shorter page', async () => (await text('pager-text')) === '201–249 / 249');
    psql('DROP TABLE e2e_people');
    await click('db-disconnect');
  });
});

// The data grid's rows as drawn: the first cell of each, the focused element's row (or "grid"
// for the grid itself), the ids of the selected rows.
const drawnIds = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="data-grid"] [data-test="grid-row"]')].map((row) => row.querySelector('[role="gridcell"]').textContent.trim());`);
const focusedRow = () =>
  driver.executeScript(`
    const focused = document.activeElement;
    const row = focused && focused.closest('[data-test="grid-row"]');
    if (row) return row.querySelector('[role="gridcell"]').textContent.trim();
    return focused === document.querySelector('[data-test="data-grid"]') ? 'grid' : focused && focused.tagName;`);
const selectedIds = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="data-grid"] [aria-selected="true"]')].map((row) => row.querySelector('[role="gridcell"]').textContent.trim());`);
// The centre of the text in column `column` of the drawn row whose id is `id`, in the window.
const cellCentre = (id, column) =>
  driver.executeScript(
    `const row = [...document.querySelectorAll('[data-test="data-grid"] [data-test="grid-row"]')].find((r) => r.querySelector('[role="gridcell"]').textContent.trim() === arguments[0]);
    const text = document.createRange();
    text.selectNodeContents(row.querySelectorAll('[role="gridcell"]')[arguments[1]]);
    const box = text.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    String(id),
    column,
  );
// The clipboard's text as another program reads it; empty while nobody holds one.
function clipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: session.desktop.env, encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// Connected to PostgreSQL, the table `name` open on the data tab with its `rows` rows shown.
async function openPgTable(name, rows) {
  await reloadAt('/server/database');
  await waitFor('the connection form', async () => (await text('db-host')) !== null);
  await fillDatabaseForm();
  await click('db-connect');
  const table = async () => (await texts('db-table')).findIndex((row) => row.startsWith(name));
  await waitFor('the table list', async () => (await table()) >= 0 || [await text('db-flash')]);
  await click('db-table', await table());
  await waitFor('the rows', async () => (await gridRows('data-grid')) === rows);
}

describe('database grid rows', () => {
  test('a focused "Sil" deletes its own row however the grid scrolled, names it first, and leaves with its row', async () => {
    psql(
      'DROP TABLE IF EXISTS e2e_sil; CREATE TABLE e2e_sil (id int PRIMARY KEY, ad text, sehir text); ' +
        "INSERT INTO e2e_sil SELECT g, 'kisi' || g, CASE WHEN g % 2 = 0 THEN 'Çanakkale' ELSE 'İstanbul' END FROM generate_series(1, 100) g;",
    );
    await openPgTable('e2e_sil', 100);

    // No value is cut while the grid has room: every drawn cell shows its whole text, and the
    // columns fill the grid's width.
    const fit = await driver.executeScript(`
      const grid = document.querySelector('[data-test="data-grid"]');
      const cut = [...grid.querySelectorAll('[role="gridcell"]')].filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent);
      const head = grid.querySelector('[role="row"]').getBoundingClientRect();
      return { cut: cut.slice(0, 3), room: Math.round(grid.getBoundingClientRect().left + grid.clientLeft + grid.clientWidth - head.right) };`);
    assert.deepEqual(fit, { cut: [], room: 0 });

    // Row 3's "Sil" keeps the focus while the grid scrolls nine rows: Enter asks about row 3.
    await driver.executeScript(`document.querySelectorAll('[data-test="data-grid"] [data-test="delete-row"]')[2].focus();`);
    await driver.executeScript(`document.querySelector('[data-test="data-grid"]').scrollTop = 26 * 9;`);
    await waitFor('rows drawn for the new place', async () => (await drawnIds())[0] !== '1' || (await drawnIds()).slice(0, 3));
    assert.equal(await focusedRow(), '3');
    await keys('key', 'Return');
    await waitFor('the question', async () => (await text('delete-row-name')) === 'id = 3' || [await text('delete-row-name')]);
    await keys('key', 'Tab');
    await keys('key', 'Return');
    await flashIs('db-flash', 'Silindi');
    assert.equal(psql('SELECT string_agg(id::text, \',\' ORDER BY id) FROM e2e_sil WHERE id < 6'), '1,2,4,5');

    // Row 4's "Sil" focused, ten wheel clicks take its row off the screen: Enter, Enter reach
    // no other row.
    await driver.executeScript(`document.querySelector('[data-test="data-grid"]').scrollTop = 0;`);
    await waitFor('the first rows', async () => (await drawnIds())[0] === '1' || (await drawnIds()).slice(0, 3));
    await driver.executeScript(
      `[...document.querySelectorAll('[data-test="data-grid"] [data-test="grid-row"]')].find((r) => r.querySelector('[role="gridcell"]').textContent.trim() === '4').querySelector('[data-test="delete-row"]').focus();`,
    );
    assert.equal(await focusedRow(), '4');
    const [x, y] = await cellCentre(6, 1);
    await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '--repeat', '10', '--delay', '30', '5');
    await waitFor('row 4 gone from the screen', async () => !(await drawnIds()).includes('4') || (await drawnIds()).slice(0, 3));
    assert.equal(await focusedRow(), 'grid');
    await keys('key', 'Return');
    await keys('key', 'Return');
    assert.equal(await text('delete-row-name'), null);
    assert.equal(psql('SELECT count(*) FROM e2e_sil'), '99');
    psql('DROP TABLE e2e_sil');
    await click('db-disconnect');
  });

  test('each row button opens its dialog at a real click on its centre at 1024×700 and 1920×1080; Enter, F2 and Delete act on the row the arrows chose', async () => {
    // Columns wider than the grid at 1024×700: the buttons stay pinned at its right edge.
    psql(
      'DROP TABLE IF EXISTS e2e_dugme; CREATE TABLE e2e_dugme (id int PRIMARY KEY, ad text, soyad text, sehir text, eposta text, aciklama text); ' +
        "INSERT INTO e2e_dugme SELECT g, 'kisi' || g, 'soyadı uzunca ' || g, 'Kahramanmaraş ' || g, 'kisi' || g || '@ornek.com.tr', 'bir açıklama metni ' || g FROM generate_series(1, 100) g;",
    );
    // The button's centre in the window, and whether the button lies wholly inside the grid.
    const button = (name, id) =>
      driver.executeScript(
        `const grid = document.querySelector('[data-test="data-grid"]');
        const row = [...grid.querySelectorAll('[data-test="grid-row"]')].find((r) => r.querySelector('[role="gridcell"]').textContent.trim() === arguments[1]);
        const box = row.querySelector('[data-test="' + arguments[0] + '"]').getBoundingClientRect();
        const view = grid.getBoundingClientRect();
        const inside = box.left >= view.left + grid.clientLeft && box.right <= view.left + grid.clientLeft + grid.clientWidth;
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), inside };`,
        name,
        String(id),
      );
    const closed = async () => (await text('row-dialog')) === null && (await text('delete-row-name')) === null;
    try {
      for (const [width, height] of [[1024, 700], [1920, 1080]]) {
        await page.resizeWindow(width, height);
        await openPgTable('e2e_dugme', 100);
        for (const id of [1, 5]) {
          for (const [name, opened] of [
            ['edit-row', async () => (await driver.executeScript(`const f = document.querySelector('[data-test="field-id"]'); return f && f.value;`)) === String(id)],
            ['delete-row', async () => (await text('delete-row-name')) === `id = ${id}`],
          ]) {
            const { x, y, inside } = await button(name, id);
            assert.ok(inside, `${name} of row ${id} inside the grid at ${width}×${height}`);
            await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
            await waitFor(`the dialog of ${name} on row ${id} at ${width}×${height}`, opened);
            await keys('key', 'Escape');
            await waitFor('the dialog closed', closed);
          }
        }
        await click('db-disconnect');
      }

      // The keyboard alone: a click on row 1 gives the grid the keys, the arrows choose row 3.
      await openPgTable('e2e_dugme', 100);
      const [x, y] = await cellCentre(1, 1);
      await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
      await keys('key', 'Down');
      await keys('key', 'Down');
      await waitFor('row 3 selected', async () => (await selectedIds()).join() === '3' || (await selectedIds()));
      for (const key of ['Return', 'F2']) {
        await keys('key', key);
        await waitFor(`${key} opens row 3`, async () => (await driver.executeScript(`const f = document.querySelector('[data-test="field-id"]'); return f && f.value;`)) === '3');
        await keys('key', 'Escape');
        await waitFor('the dialog closed', closed);
      }
      await keys('key', 'Delete');
      await waitFor('the question names row 3', async () => (await text('delete-row-name')) === 'id = 3' || [await text('delete-row-name')]);
      await click('confirm');
      await flashIs('db-flash', 'Silindi');
      assert.equal(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM e2e_dugme WHERE id < 5"), '1,2,4');
      // The grid keeps the keys; Tab goes to the chosen row's buttons, not to the first row's.
      await waitFor('the page read again', async () => (await gridRows('data-grid')) === 99);
      await onProgramWindow('key', 'Down', 'Down', 'Down');
      await waitFor('row 4 selected', async () => (await selectedIds()).join() === '4' || (await selectedIds()));
      await keys('key', 'Tab');
      assert.equal(await focusedRow(), '4');
    } finally {
      await page.resizeWindow(1280, 800);
    }
    psql('DROP TABLE e2e_dugme');
    await click('db-disconnect');
  });

  test('Home and End take the selection with the view: Enter edits the row the user sees selected', async () => {
    psql("DROP TABLE IF EXISTS e2e_uclar; CREATE TABLE e2e_uclar (id int PRIMARY KEY, ad text); INSERT INTO e2e_uclar SELECT g, 'kisi' || g FROM generate_series(1, 100) g;");
    await openPgTable('e2e_uclar', 100);
    // The ids of the selected rows that lie wholly inside the grid's visible area.
    const selectedOnScreen = () =>
      driver.executeScript(`
        const grid = document.querySelector('[data-test="data-grid"]');
        const head = grid.querySelector('[role="row"]').getBoundingClientRect();
        const bottom = grid.getBoundingClientRect().top + grid.clientTop + grid.clientHeight;
        return [...grid.querySelectorAll('[aria-selected="true"]')]
          .filter((row) => row.getBoundingClientRect().top >= head.bottom - 1 && row.getBoundingClientRect().bottom <= bottom + 1)
          .map((row) => row.querySelector('[role="gridcell"]').textContent.trim());`);
    const editedId = () => driver.executeScript(`const f = document.querySelector('[data-test="field-id"]'); return f && f.value;`);
    const [x, y] = await cellCentre(3, 1);
    await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
    await waitFor('row 3 selected', async () => (await selectedIds()).join() === '3' || (await selectedIds()));
    for (const [key, id] of [['End', '100'], ['Home', '1'], ['End', '100'], ['ctrl+Home', '1']]) {
      await keys('key', key);
      await waitFor(`${key}: row ${id} selected on screen`, async () => (await selectedOnScreen()).join() === id || [await selectedIds(), await selectedOnScreen()]);
      await keys('key', 'Return');
      await waitFor(`Enter after ${key} edits row ${id}`, async () => (await editedId()) === id || [await editedId()]);
      await keys('key', 'Escape');
      await waitFor('the dialog closed', async () => (await text('row-dialog')) === null);
    }
    psql('DROP TABLE e2e_uclar');
    await click('db-disconnect');
  });

  test('the selection stays on its row when the page is read again after a delete; Ctrl+C copies it, or the highlighted text', async () => {
    psql("DROP TABLE IF EXISTS e2e_secim; CREATE TABLE e2e_secim (id int PRIMARY KEY, ad text); INSERT INTO e2e_secim SELECT g, 'kisi' || g FROM generate_series(1, 20) g;");
    await openPgTable('e2e_secim', 20);

    const [x, y] = await cellCentre(6, 0);
    await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '1');
    await waitFor('row 6 selected', async () => (await selectedIds()).join() === '6' || (await selectedIds()));
    await click('delete-row', 1);
    await waitFor('the question', async () => (await text('delete-row-name')) === 'id = 2' || [await text('delete-row-name')]);
    await click('confirm');
    await flashIs('db-flash', 'Silindi');
    await waitFor('the page read again', async () => (await gridRows('data-grid')) === 19);
    assert.deepEqual(await selectedIds(), ['6']);
    await driver.executeScript(`document.querySelector('[data-test="data-grid"]').focus();`);
    await keys('key', 'ctrl+c');
    await waitFor('row 6 on the clipboard', async () => clipboard() === '6\tkisi6' || [clipboard()]);

    // A word highlighted in a cell is what Ctrl+C copies.
    const [wordX, wordY] = await cellCentre(9, 1);
    await onProgramWindow('mousemove', '--window', '%window', String(wordX), String(wordY), 'click', '--repeat', '2', '--delay', '80', '1');
    await waitFor('the word highlighted', () => driver.executeScript('return getSelection().toString();').then((seen) => seen === 'kisi9' || [seen]));
    await keys('key', 'ctrl+c');
    await waitFor('the word on the clipboard', async () => clipboard() === 'kisi9' || [clipboard()]);
    psql('DROP TABLE e2e_secim');
    await click('db-disconnect');
  });
});

describe('database view on MariaDB', () => {
  test('an edit of a row deleted meanwhile says that no row changed and keeps the dialog', async () => {
    mariadb("DROP TABLE IF EXISTS e2e_stale; CREATE TABLE e2e_stale (id int PRIMARY KEY, ad text); INSERT INTO e2e_stale VALUES (1, 'a\\\\b'), (2, 'x');");
    await reloadAt('/server/database');
    await waitFor('the connection form', async () => (await text('db-type')) !== null);
    await driver.executeScript(
      `const select = document.querySelector('[data-test="db-type"]'); select.value = 'mysql'; select.dispatchEvent(new Event('change'));`,
    );
    await fillDatabaseForm('ORVANE_MYSQL');
    await click('db-connect');
    // Rows read "name" plus the schema's tag when it is not "public".
    const stale = async () => (await texts('db-table')).findIndex((row) => row.startsWith('e2e_stale'));
    await waitFor('the table list', async () => (await stale()) >= 0 || [await text('db-flash'), await texts('db-table')]);
    await click('db-table', await stale());
    await waitFor('the rows', async () => (await gridRows('data-grid')) === 2);

    await click('edit-row', 1);
    await fill('field-ad', 'y');
    await click('row-save');
    await flashIs('db-flash', 'Satır güncellendi');
    assert.equal(mariadb('SELECT ad FROM e2e_stale WHERE id = 2'), 'y');

    // Deleted behind the grid's back; the stale row's edit reaches nothing.
    mariadb('DELETE FROM e2e_stale WHERE id = 2');
    await click('edit-row', 1);
    await fill('field-ad', 'z');
    await click('row-save');
    await flashIs('db-flash', '0 satır etkilendi — satır bulunamadı ya da değişmedi');
    assert.equal(await texts('row-dialog').then((found) => found.length), 1);
    mariadb('DROP TABLE e2e_stale');
    await driver.executeScript(`document.querySelector('.overlay').click();`);
    await click('db-disconnect');
  });
});

// Keys on the program's window as the X server gives them (xdotool's names: "ctrl+Return").
async function keys(mode, what) {
  await onProgramWindow(mode, ...(mode === 'type' ? ['--delay', '40'] : []), what);
}

// Runs xdotool's `args` on the program's window, focused first; '%window' stands for the window.
// A search that meets a window closing meanwhile (a tooltip's) is made again, a few times.
async function onProgramWindow(...args) {
  const env = { ...process.env, DISPLAY: session.desktop.display };
  const run = promisify(execFile);
  let id;
  for (let attempt = 1; !id; attempt++) {
    try {
      id = (await run('xdotool', ['search', '--onlyvisible', '--name', 'Trevix Orvane Desk'], { env })).stdout.trim().split('\n')[0];
    } catch (error) {
      if (attempt === 3 || !/BadWindow/.test(error.stderr ?? '')) throw error;
    }
  }
  await run('xdotool', ['windowfocus', '--sync', id, ...args.map((arg) => (arg === '%window' ? id : arg))], { env });
}

// Puts the caret at the end of the field `name` (of the `index`-th such field), as a click there
// would, so the keys typed next add to what it holds.
const caretAtEnd = (name, index = 0) =>
  driver.executeScript(
    `const field = document.querySelectorAll('[data-test="' + arguments[0] + '"]')[arguments[1]];
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
    return field.tagName;`,
    name,
    index,
  );

// Connected to the loopback Redis, the key tree's folder "e2e" open.
async function openRedisFolder() {
  await reloadAt('/server/redis');
  await fill('redis-host', '127.0.0.1');
  await fill('redis-port', env('ORVANE_REDIS_PORT'));
  await click('redis-connect');
  await waitFor('the key tree', async () => (await texts('tree-folder')).some((row) => row.startsWith('e2e')));
  await click('tree-folder');
}

// Opens `key` from the tree once the `shown` keys of the open folder are drawn.
async function openRedisKey(key, shown) {
  await waitFor(`the key ${key}`, async () => (await texts('tree-key')).length >= shown);
  const index = await driver.executeScript(`return [...document.querySelectorAll('[data-test="tree-key"]')].findIndex((e) => e.title === arguments[0]);`, key);
  await click('tree-key', index);
  await waitFor(`the head of ${key}`, async () => (await text('key-head'))?.includes(key));
}

describe('values edited as they are stored', () => {
  const stored = (column, id) => JSON.parse(psql(`SELECT coalesce(to_json(${column})::text, 'null') FROM e2e_metin WHERE id = ${id}`));

  test('a row edited through its dialog keeps every line break, tab and space it held; a lone CR is shown read-only and left alone', async () => {
    psql(
      'DROP TABLE IF EXISTS e2e_metin; CREATE TABLE e2e_metin (id int PRIMARY KEY, adres text, satirlar text, karisik text, bos text); ' +
        `INSERT INTO e2e_metin VALUES (1, E'satır1\\nsatır2, "tırnak"\\tsekme ', E'a\\r\\nb', E'x\\ry', '');`,
    );
    await openPgTable('e2e_metin', 1);
    for (let round = 1; round <= 2; round++) {
      await click('edit-row');
      assert.equal(await caretAtEnd('field-adres'), 'TEXTAREA');
      await keys('type', round === 1 ? ' ek' : '!');
      assert.equal(await caretAtEnd('field-satirlar'), 'TEXTAREA');
      await keys('key', 'Return');
      await keys('type', `c${round}`);
      // A text a text area cannot hold as it is: shown read-only, with the reason.
      assert.equal(await driver.executeScript(`return document.querySelector('[data-test="field-karisik"]').readOnly;`), true);
      assert.match(await text('value-field-note'), /satır başı \(CR\)/);
      await click('row-save');
      await flashIs('db-flash', 'Satır güncellendi');
      await waitFor('the dialog closed', async () => (await text('row-dialog')) === null);
    }
    assert.equal(stored('adres', 1), 'satır1\nsatır2, "tırnak"\tsekme  ek!');
    assert.equal(stored('satirlar', 1), 'a\r\nb\r\nc1\r\nc2');
    assert.equal(stored('karisik', 1), 'x\ry');
    assert.equal(stored('bos', 1), '');

    // Lines pasted into a new row's one-line fields are kept, in the form they came in: with
    // Ctrl+V from the clipboard, and with the middle button from the selection.
    const owners = [
      offerOnClipboard(session.desktop.env, Buffer.from('bir\r\niki'), 'UTF8_STRING'),
      spawn('xclip', ['-quiet', '-selection', 'primary', '-i'], { env: session.desktop.env, stdio: ['pipe', 'ignore', 'ignore'] }),
    ];
    owners[1].stdin.end('üç\ndört');
    try {
      await click('new-row');
      await fill('field-id', '2');
      assert.equal(await caretAtEnd('field-adres'), 'INPUT');
      await keys('key', 'ctrl+v');
      await waitFor('the pasted lines', async () => (await driver.executeScript(`return document.activeElement.tagName;`)) === 'TEXTAREA');
      await keys('type', ' son');
      const [x, y] = await driver.executeScript(
        `const box = document.querySelector('[data-test="field-satirlar"]').getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
      );
      await onProgramWindow('mousemove', '--window', '%window', String(x), String(y), 'click', '2');
      await waitFor('the lines of the selection', async () => {
        const seen = await driver.executeScript(`const field = document.querySelector('[data-test="field-satirlar"]'); return [field.tagName, field.value];`);
        return (seen[0] === 'TEXTAREA' && seen[1] === 'üç\ndört') || seen;
      });
      await click('row-save');
      await flashIs('db-flash', 'Satır eklendi');
    } finally {
      for (const owner of owners) owner.kill();
    }
    assert.equal(stored('adres', 2), 'bir\r\niki son');
    assert.equal(stored('satirlar', 2), 'üç\ndört');
    assert.equal(stored('karisik', 2), null);
    psql('DROP TABLE e2e_metin');
    await click('db-disconnect');
  });

  test('a Redis hash value and list item with a line break are edited in place and written byte for byte', async () => {
    redis('FLUSHDB');
    redis('HSET', 'e2e:adres', 'ev', 'satır1\nsatır2\tsekme', 'is', 'a\r\nb');
    redis('RPUSH', 'e2e:liste', 'bir\niki');
    await openRedisFolder();
    const openKey = (key) => openRedisKey(key, 2);
    await openKey('e2e:adres');
    await waitFor('the fields', async () => (await texts('hash-row')).length === 2);
    const fieldIndex = (field) => driver.executeScript(`return [...document.querySelectorAll('[data-test="hash-value"]')].findIndex((e) => e.getAttribute('aria-label') === arguments[0] + ' alanının değeri');`, field);
    for (const [field, typed, wanted] of [
      ['ev', ' ek', 'satır1\nsatır2\tsekme ek'],
      ['is', ' ek', 'a\r\nb ek'],
    ]) {
      assert.equal(await caretAtEnd('hash-value', await fieldIndex(field)), 'TEXTAREA');
      await keys('type', typed);
      await keys('key', 'Tab');
      await flashIs('redis-flash', 'Kaydedildi');
      assert.equal(redis('HGET', 'e2e:adres', field), wanted);
    }

    await openKey('e2e:liste');
    await waitFor('the item', async () => (await texts('list-row')).length === 1);
    assert.equal(await caretAtEnd('list-value'), 'TEXTAREA');
    await keys('key', 'Return');
    await keys('type', 'üç');
    await keys('key', 'Tab');
    await flashIs('redis-flash', 'Güncellendi');
    assert.equal(redis('LINDEX', 'e2e:liste', '0'), 'bir\niki\nüç');
    await click('redis-disconnect');
    redis('FLUSHDB');
  });
});

describe('SQL editor', () => {
  test('completion draws an icon for each kind, and Ctrl+Enter closes it as it runs the query', async () => {
    psql('DROP TABLE IF EXISTS e2e_words; CREATE TABLE e2e_words (id int PRIMARY KEY, kelime text); INSERT INTO e2e_words VALUES (1, \'elma\');');
    await reloadAt('/server/database');
    await waitFor('the connection form', async () => (await text('db-host')) !== null);
    await fillDatabaseForm();
    await click('db-connect');
    await waitFor('the table list', async () => (await texts('db-table')).some((row) => row.startsWith('e2e_words')) || [await text('db-flash')]);
    await click('tab-query');
    await waitFor('the editor', () => driver.executeScript(`const c = document.querySelector('[data-test="sql-editor"] .cm-content'); if (c) c.focus(); return !!c;`));
    await keys('type', 'SELECT * FROM e2e_wor');
    const icons = await waitFor('the completion list', () =>
      driver.executeScript(
        `const list = document.querySelector('.cm-tooltip-autocomplete');
        if (!list) return null;
        return { icons: [...list.querySelectorAll('.cm-completionIcon')].map((icon) => {
          const after = getComputedStyle(icon, '::after');
          return { font: after.fontFamily.includes('primeicons'), glyph: after.content.replace(/["']/g, '').length === 1 };
        }) };`,
      ),
    ).then((seen) => seen.icons);
    assert.ok(icons.length > 0);
    assert.deepEqual(icons.filter((icon) => !icon.font || !icon.glyph), []);
    assert.equal(await driver.executeScript(`return document.fonts.check('16px primeicons');`), true);
    await keys('type', 'ds');
    await keys('key', 'ctrl+Return');
    await waitFor('the result', async () => (await text('run-summary')) === '1 satır' || [await text('sql-error')]);
    assert.equal(await driver.executeScript(`return !!document.querySelector('.cm-tooltip-autocomplete');`), false);
    await click('db-disconnect');
    psql('DROP TABLE e2e_words');
  });
});

// Connected to PostgreSQL, on the SQL tab, the editor focused.
async function openSqlTab() {
  await reloadAt('/server/database');
  await waitFor('the connection form', async () => (await text('db-host')) !== null);
  await fillDatabaseForm();
  await click('db-connect');
  await waitFor('the connection', async () => (await text('db-disconnect')) !== null || [await text('db-flash')]);
  await click('tab-query');
  await waitFor('the editor', () => driver.executeScript(`const c = document.querySelector('[data-test="sql-editor"] .cm-content'); if (c) c.focus(); return !!c;`));
}

describe('SQL results and runs', () => {
  test('a result of 200,000 rows shows its count at once and scrolls to its last row, the header flush with the top', async () => {
    psql("DROP TABLE IF EXISTS buyuk; CREATE TABLE buyuk AS SELECT g AS id, 'satır ' || g AS ad, g * 2 AS iki FROM generate_series(1, 200000) g;");
    await openSqlTab();
    await keys('type', 'select * from buyuk order by id');
    await keys('key', 'ctrl+Return');
    // Drawing every row took the page minutes and then its life; the grid draws what is on screen.
    await waitFor('the count', async () => (await text('run-summary')) === '200000 satır' || [await text('sql-error')], 60_000);
    assert.equal(await gridRows('result-grid'), 200_000);
    const drawn = () => driver.executeScript(`return [...document.querySelectorAll('[data-test="result-grid"] [data-test="grid-row"]')].map((row) => row.firstElementChild.textContent);`);
    assert.ok((await drawn()).length < 100, `${(await drawn()).length} rows drawn`);

    // Scrolled to the middle, no row shows above the pinned header; at the end, the last row shows.
    const band = () =>
      driver.executeScript(`
        const grid = document.querySelector('[data-test="result-grid"]');
        const head = grid.querySelector('[role="row"]');
        const top = grid.getBoundingClientRect().top + grid.clientTop;
        const x = head.getBoundingClientRect().left + 5;
        const seen = [];
        for (let y = top + 0.5; y < head.getBoundingClientRect().bottom; y += 1) {
          const hit = document.elementFromPoint(x, y);
          if (!head.contains(hit)) seen.push(Math.round(y - top) + ' px: ' + (hit ? hit.textContent.slice(0, 20) : 'nothing'));
        }
        return { headTop: head.getBoundingClientRect().top - top, seen: seen.slice(0, 3) };`);
    await driver.executeScript(`const grid = document.querySelector('[data-test="result-grid"]'); grid.scrollTop = grid.scrollHeight / 2;`);
    await waitFor('the middle rows', async () => (await drawn()).some((id) => Number(id) > 90_000 && Number(id) < 110_000) || (await drawn()).slice(0, 3));
    assert.deepEqual(await band(), { headTop: 0, seen: [] });
    await driver.executeScript(`const grid = document.querySelector('[data-test="result-grid"]'); grid.scrollTop = grid.scrollHeight;`);
    await waitFor('the last row', async () => (await drawn()).includes('200000') || (await drawn()).slice(-3));

    // The window still answers keys: the editor takes the next statement and runs it.
    await driver.executeScript(`document.querySelector('[data-test="sql-editor"] .cm-content').focus();`);
    await keys('key', 'ctrl+a');
    await keys('type', 'select count(*) as n from buyuk');
    await keys('key', 'ctrl+Return');
    await waitFor('the next result', async () => (await text('run-summary')) === '1 satır' || [await text('run-summary'), await text('sql-error')]);
    await click('db-disconnect');
    psql('DROP TABLE buyuk');
  });

  test('a result of 600 columns draws those on screen and scrolls to its last, the header over its cells', async () => {
    const names = Array.from({ length: 600 }, (_, i) => `sutun_${i + 1}`);
    psql(`DROP TABLE IF EXISTS genis; CREATE TABLE genis AS SELECT ${names.map((name, i) => `g * ${i + 1} AS ${name}`).join(', ')} FROM generate_series(1, 40) g;`);
    await openSqlTab();
    await keys('type', 'select * from genis order by sutun_1');
    await keys('key', 'ctrl+Return');
    await waitFor('the result', async () => (await text('run-summary')) === '40 satır' || [await text('sql-error')], 60_000);
    // What the grid draws: the column indexes of the header's cells and of each row's, and where
    // the last column's header and first cell stand.
    const drawn = () =>
      driver.executeScript(`
        const grid = document.querySelector('[data-test="result-grid"]');
        const [head, ...rows] = grid.querySelectorAll('[role="row"]');
        const indexes = (line) => [...line.querySelectorAll('[aria-colindex]')].map((cell) => Number(cell.getAttribute('aria-colindex')));
        const edges = (cell) => cell && [Math.round(cell.getBoundingClientRect().left), Math.round(cell.getBoundingClientRect().right)];
        const box = grid.getBoundingClientRect();
        return {
          head: indexes(head),
          rows: [...new Set(rows.map((row) => indexes(row).join(',')))],
          last: [edges(head.querySelector('[aria-colindex="600"]')), edges(rows[0].querySelector('[aria-colindex="600"]'))],
          lastText: rows[0].querySelector('[aria-colindex="600"]')?.textContent,
          right: Math.round(box.right),
        };`);
    const first = await drawn();
    assert.ok(first.head.length < 60 && first.head[0] === 1, JSON.stringify(first.head));
    assert.deepEqual(first.rows, [first.head.join(',')]);
    await driver.executeScript(`const grid = document.querySelector('[data-test="result-grid"]'); grid.scrollLeft = grid.scrollWidth;`);
    const end = await waitFor('the last column', async () => {
      const seen = await drawn();
      return (seen.head.includes(600) && seen) || [seen.head];
    });
    assert.ok(end.head.length < 60, JSON.stringify(end.head));
    assert.deepEqual(end.rows, [end.head.join(',')]);
    assert.deepEqual(end.last[0], end.last[1]);
    assert.ok(end.last[0][1] <= end.right, JSON.stringify(end));
    assert.equal(end.lastText, '600');
    await click('db-disconnect');
    psql('DROP TABLE genis');
  });

  test('Ctrl+Enter pressed again while an INSERT runs inserts once', async () => {
    psql('DROP TABLE IF EXISTS e2e_once; CREATE TABLE e2e_once (n int);');
    await openSqlTab();
    await keys('type', 'insert into e2e_once select 1 from pg_sleep(1)');
    await keys('key', 'ctrl+Return');
    await new Promise((resolve) => setTimeout(resolve, 150));
    await keys('key', 'ctrl+Return');
    await waitFor('the answer', async () => (await text('run-summary')) === '1 satır etkilendi' || [await text('sql-error'), await text('run-summary'), await driver.executeScript(`return document.querySelector('.cm-content').textContent + ' | ' + document.querySelector('[data-test="run-sql"]').outerHTML + ' | ' + (document.querySelector('[data-test="db-flash"]')?.textContent ?? '')`)]);
    // A second run would answer a second later.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(psql('SELECT count(*) FROM e2e_once'), '1');
    await click('db-disconnect');
    psql('DROP TABLE e2e_once');
  });

  test('an INSERT … RETURNING typed with a comment after it shows the row it returned, and inserts once', async () => {
    psql('DROP TABLE IF EXISTS e2e_ret; CREATE TABLE e2e_ret (id serial PRIMARY KEY, ad text);');
    await openSqlTab();
    await keys('type', "insert into e2e_ret (ad) values ('cay') returning id, ad; -- bak");
    await keys('key', 'ctrl+Return');
    await waitFor('the returned row', async () => (await text('run-summary')) === '1 satır' || [await text('sql-error'), await text('run-summary')]);
    const rows = await driver.executeScript(`return [...document.querySelectorAll('[data-test="result-grid"] [data-test="grid-row"]')].map((row) => [...row.children].map((cell) => cell.textContent.trim()));`);
    assert.deepEqual(rows, [['1', 'cay']]);
    assert.equal(psql('SELECT count(*) FROM e2e_ret'), '1');
    await click('db-disconnect');
    psql('DROP TABLE e2e_ret');
  });
});

describe('Redis view', () => {
  test('JSON keeps its big integer, a list element goes by position, rename asks, the console splits quotes', async () => {
    redis('FLUSHDB');
    redis('SET', 'e2e:json', '{"id":1234567890123456789}');
    redis('RPUSH', 'e2e:list', 'a', 'b', 'a');
    redis('SET', 'e2e:taken', 'x');
    await openRedisFolder();
    const openKey = (key) => openRedisKey(key, 3);

    await openKey('e2e:json');
    // Shown as stored; saved unchanged, nothing is written; formatted on request, it is saved as shown.
    await waitFor('the JSON editor', async () => (await text('json-editor'))?.includes('{"id":1234567890123456789}'));
    await click('string-save');
    await flashIs('redis-flash', 'Değişiklik yok');
    assert.equal(redis('GET', 'e2e:json'), '{"id":1234567890123456789}');
    await click('json-format');
    await click('string-save');
    await flashIs('redis-flash', 'Kaydedildi');
    assert.equal(redis('GET', 'e2e:json'), '{\n  "id": 1234567890123456789\n}');

    await openKey('e2e:list');
    await waitFor('three elements', async () => (await texts('list-row')).length === 3);
    await click('list-remove', 2);
    await waitFor('two elements', async () => (await texts('list-row')).length === 2);
    assert.equal(redis('LRANGE', 'e2e:list', '0', '-1'), 'a\nb');

    await driver.executeScript("window.prompt = () => 'e2e:taken';");
    await click('key-rename');
    await waitFor('the overwrite question', async () => (await text('confirm')) === 'Üzerine yaz');
    assert.equal(redis('EXISTS', 'e2e:list'), '1');
    await click('confirm');
    await flashIs('redis-flash', 'Yeniden adlandırıldı');
    assert.equal(redis('TYPE', 'e2e:taken'), 'list');

    await fill('console-input', `SET "a b" 'c d'`);
    await click('console-run');
    await waitFor('the console answer', async () => (await texts('console-result')).includes('OK'));
    assert.equal(redis('GET', 'a b'), 'c d');

    // Enter twice on a command that takes its time (a script counting before its INCR) runs it once.
    await fill('console-input', `EVAL "local i = 0 while i < 20000000 do i = i + 1 end return redis.call('INCR', KEYS[1])" 1 e2e:sayac`);
    await driver.executeScript(`document.querySelector('[data-test="console-input"]').focus();`);
    await keys('key', 'Return');
    await new Promise((resolve) => setTimeout(resolve, 150));
    await keys('key', 'Return');
    await waitFor('the console answer', async () => (await texts('console-result')).includes('1') || (await texts('console-result')));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(redis('GET', 'e2e:sayac'), '1');
    await click('redis-disconnect');
    redis('FLUSHDB');
  });
});

describe('Redis values of any size', () => {
  test('a hash of 20,000 fields opens drawing a screenful, scrolls to its last field, and an edit of that field is written', async () => {
    redis('FLUSHDB');
    redis('EVAL', "for i = 1, 20000 do redis.call('HSET', KEYS[1], 'alan' .. i, 'deger' .. i) end", '1', 'e2e:buyuk');
    await openRedisFolder();
    await click('tree-key');
    await waitFor('the hash', async () => (await text('key-head'))?.includes('e2e:buyuk') && (await texts('hash-row')).length > 0);
    const table = () =>
      driver.executeScript(`
        const table = document.querySelector('[role="table"]');
        const rows = [...table.querySelectorAll('[data-test="hash-row"]')];
        const last = rows.at(-1);
        return { count: Number(table.getAttribute('aria-rowcount')) - 1, drawn: rows.length, lastIndex: Number(last.getAttribute('aria-rowindex')) - 1, lastField: last.firstElementChild.textContent.trim() };`);
    const opened = await table();
    assert.equal(opened.count, 20_000);
    assert.ok(opened.drawn < 100, `${opened.drawn} rows drawn`);

    await driver.executeScript(`const list = document.querySelector('[role="table"] [data-test="virtual-list"]'); list.scrollTop = list.scrollHeight;`);
    const end = await waitFor('the last field', async () => {
      const seen = await table();
      return seen.lastIndex === 20_000 ? seen : [seen];
    });
    const field = end.lastField;
    assert.ok(end.drawn < 100, `${end.drawn} rows drawn`);
    // Typed with the keyboard into the last field, then left with Tab.
    await driver.executeScript(`const input = document.querySelector('[aria-label="' + arguments[0] + ' alanının değeri"]'); input.focus(); input.select();`, field);
    await keys('type', 'yeni deger');
    await keys('key', 'Tab');
    await flashIs('redis-flash', 'Kaydedildi');
    assert.equal(redis('HGET', 'e2e:buyuk', field), 'yeni deger');
    assert.equal(redis('HLEN', 'e2e:buyuk'), '20000');
    await click('redis-disconnect');
    redis('FLUSHDB');
  });
});

describe('Redis cluster', () => {
  test('one seed reaches every master: keys of all slots listed and read', async () => {
    const [seed] = env('ORVANE_REDIS_CLUSTER_PORTS').split(',');
    const stamp = Date.now();
    const keys = Array.from({ length: 12 }, (_, i) => `e2ec:${stamp}:${i}`);
    for (const key of keys) execFileSync('redis-cli', ['-c', '-p', seed, 'SET', key, key]);
    await reloadAt('/server/redis');
    await fill('redis-host', '127.0.0.1');
    await fill('redis-port', seed);
    await fill('redis-cluster', true);
    await click('redis-connect');
    await waitFor('the connection', async () => (await text('redis-disconnect')) !== null);
    await fill('redis-pattern', `e2ec:${stamp}:*`);
    await click('redis-scan');
    // The scan on connecting lists the same keys: wait for the scanned pattern's own count, so the
    // folders opened below are not replaced by a later answer.
    await waitFor('the scan by pattern', async () => {
      const count = await text('redis-key-count');
      if (count !== `Anahtarlar (${keys.length})`) {
        const seen = await driver.executeScript(`return [...document.querySelectorAll('[data-test="tree-folder"], [data-test="tree-key"]')].map((e) => e.textContent.trim() + '|' + (e.title || ''));`);
        throw new Error(`${count}; ${await text('redis-flash')}; ${JSON.stringify(seen)}; pattern ${await driver.executeScript(`return document.querySelector('[data-test="redis-pattern"]').value`)}`);
      }
      return true;
    });
    await waitFor('one folder', async () => (await texts('tree-folder')).length === 1 && (await texts('tree-key')).length === 0);
    await click('tree-folder');
    await click('tree-folder', 1);
    await waitFor('every key', async () => {
      const shown = await texts('tree-key');
      if (shown.length !== keys.length) throw new Error(`${shown.length} keys shown under ${JSON.stringify(await texts('tree-folder'))}`);
      return true;
    });

    await fill('console-input', `GET ${keys[7]}`);
    await click('console-run');
    await waitFor('the console answer', async () => (await texts('console-result')).includes(keys[7]));
    await click('redis-disconnect');
    for (const key of keys) execFileSync('redis-cli', ['-c', '-p', seed, 'DEL', key]);
  });
});

describe('signing out', () => {
  // Connections of the window to the servers; the asking client itself is not counted.
  const redisClients = () => redis('CLIENT', 'LIST').split('\n').filter((line) => line && !/ cmd=client\|list /.test(line)).length;
  const postgresSessions = () =>
    Number(psql("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()"));

  test('closes the database and Redis sessions of the user who leaves, and their side-rail entries go', async () => {
    const redisBefore = redisClients();
    const postgresBefore = postgresSessions();
    await reloadAt('/server/redis');
    await fill('redis-host', '127.0.0.1');
    await fill('redis-port', env('ORVANE_REDIS_PORT'));
    await click('redis-connect');
    await waitFor('the Redis connection', async () => (await text('redis-disconnect')) !== null && redisClients() > redisBefore);

    await goTo('/server/database');
    await fillDatabaseForm();
    await click('db-connect');
    await waitFor('the database connection', async () => (await text('db-disconnect')) !== null && postgresSessions() > postgresBefore);
    assert.equal((await texts('job-chip')).length, 2);

    await signOut();
    await waitFor('the home page', async () => (await driver.executeScript('return location.pathname;')) === '/home');
    await waitFor('the Redis connection closed', async () => redisClients() === redisBefore);
    await waitFor('the database session closed', async () => postgresSessions() === postgresBefore);
    assert.deepEqual(await texts('job-chip'), []);

    // The next user's rail holds nothing of the first.
    await goTo('/login');
    await submitSignIn('mehmet', 'parola456');
    await signedInAs('mehmet');
    assert.deepEqual(await texts('job-chip'), []);
    await goTo('/server/redis');
    await waitFor('the Redis form', async () => (await texts('redis-connect')).length === 1);
  });
});
