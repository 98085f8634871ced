// A big folder in the sync page's file tree, in the real window: the time from the click on the
// folder until its first file is drawn, and until that file shows where it is (on this computer
// or in the cloud); then, scrolled to the end, until the last file is drawn and shows where it is.
// Beside it, the time the service takes to answer the folder's listing. One line per round.
// Usage: node bench/page/sync_tree.mjs [FILES] [ROUNDS]   (ORVANE_BIN: the program, built for the
// fake service on ORVANE_FAKE_PORT)
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { inPage } from '../lib/in-page.mjs';
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { invokeInPage } from '../../tests/e2e/lib/page.js';
import { pageHelpers, storeSignIn } from '../../tests/e2e/lib/ui.js';

const fileCount = Number(process.argv[2] ?? 50_000);
const rounds = Number(process.argv[3] ?? 3);
const lastFile = `f${String(fileCount - 1).padStart(5, '0')}.txt`;
let session;
const { waitFor, click, reloadAt } = pageHelpers(() => session, { waitMs: 120_000 });

// Opens the folder (or scrolls to the end), then frame by frame until the row `name` is drawn and
// until its state is no longer being looked for: [ms drawn, ms state shown, the state].
const SHOWN = `
  const [folder, name, scroll] = arguments;
  const done = (value) => (window.__benchDone = value);
  window.__benchDone = null;
  const rowOf = (n) => [...document.querySelectorAll('[data-test="tree-row"]')].find((r) => r.dataset.name === n);
  const started = performance.now();
  let drawn = null;
  if (scroll) {
    const tree = document.querySelector('[data-test="sync-tree"]');
    tree.scrollTop = tree.scrollHeight;
  } else rowOf(folder).querySelector('[data-test="tree-fold"]').click();
  const look = () => {
    const row = rowOf(name);
    if (row && drawn === null) drawn = performance.now() - started;
    const state = row && row.querySelector('[data-test="tree-state"]').textContent.trim();
    if (state && state !== 'Bakılıyor') requestAnimationFrame(() => done([drawn, performance.now() - started, state]));
    else requestAnimationFrame(look);
  };
  look();`;


async function service(method, path, token, body) {
  const response = await fetch(`${session.service.url}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text;
}

session = await launchWithFakeService();
try {
  const token = await storeSignIn(session, 'ayse');
  const folder = join(session.desktop.dirs.HOME, 'Bench');
  await mkdir(folder, { recursive: true });
  const registered = await invokeInPage(session.driver, 'sync_register', {
    token,
    api: session.service.url,
    name: 'bench',
    platform: 'linux',
    replaceDeviceId: null,
    roots: [{ localPath: folder, relPath: 'Bench', kind: 'dir', mode: 'rw', enabled: true }],
    mirrorRoot: null,
  });
  if (!registered.ok) throw new Error(registered.error);
  const { deviceId } = registered.value;
  await service('POST', '/__control/sync/seed', token, { deviceId, folder: 'Bench/büyük', count: fileCount });
  const listing = `/api/sync/nodes?deviceId=${deviceId}&path=${encodeURIComponent('Bench/büyük')}&includeDeleted=false`;
  for (let round = 1; round <= rounds; round++) {
    const started = performance.now();
    await service('GET', listing, token);
    const listed = performance.now() - started;
    await reloadAt('/storage/sync');
    await click('sync-tab-files');
    await click('sync-root-fold');
    await waitFor('the big folder', () =>
      session.driver.executeScript(`return [...document.querySelectorAll('[data-test="tree-row"]')].some((r) => r.dataset.name === 'büyük');`),
    );
    const [firstDrawn, firstKnown, state] = await inPage(session.driver, 'the first file', SHOWN, 'büyük', 'f00000.txt', false);
    const [lastDrawn, lastKnown] = await inPage(session.driver, 'the last file', SHOWN, 'büyük', lastFile, true);
    console.log(
      `round ${round}: ${fileCount} files; listing answered in ${listed.toFixed(0)} ms; first file drawn in ${firstDrawn.toFixed(0)} ms, ` +
        `shown "${state}" in ${firstKnown.toFixed(0)} ms; scrolled to the end, last file drawn in ${lastDrawn.toFixed(0)} ms, ` +
        `its state in ${lastKnown.toFixed(0)} ms`,
    );
  }
} finally {
  await session.close();
}
