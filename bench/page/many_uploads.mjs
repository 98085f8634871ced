// Many small files into the storage view, in the real window: from picking FILES files of a few
// bytes until every one has gone up and the upload list is empty, with the number of requests the
// service saw on the way (uploads, listings, quotas) and the processor time the display server
// spent drawing the window meanwhile. The pointer rests over the file area, where the user who
// picked or dropped the files left it. Beside it, the same files sent by the test process itself,
// one request after another on loopback. One line per round, then the median and the machine's
// load, which the page's times follow closely (the window is drawn without a graphics card).
// Usage: node bench/page/many_uploads.mjs [FILES] [ROUNDS]   (ORVANE_BIN: the program, built for
// the fake service on ORVANE_FAKE_PORT)
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { inPage } from '../lib/in-page.mjs';
import { launchWithFakeService } from '../../tests/e2e/lib/fake-service-session.js';
import { apiAs, pageHelpers, storeSignIn } from '../../tests/e2e/lib/ui.js';
import { onWindow } from '../../tests/e2e/lib/x11.js';

const fileCount = Number(process.argv[2] ?? 500);
const rounds = Number(process.argv[3] ?? 3);
let session;
const { waitFor, reloadAt } = pageHelpers(() => session, { waitMs: 60_000 });

// Picks the files as the file dialog would, then frame by frame until none is listed as queued or
// going up: the milliseconds taken, or the first failure's text.
const UPLOADED = `
  const [count, round] = arguments;
  window.__benchDone = null;
  const input = document.querySelector('[data-test="file-picker"]');
  const transfer = new DataTransfer();
  for (let i = 0; i < count; i++) transfer.items.add(new File(['küçük dosya ' + i], 'r' + round + '-' + i + '.txt', { type: 'text/plain' }));
  const started = performance.now();
  input.files = transfer.files;
  input.dispatchEvent(new Event('change'));
  const look = () => {
    const rows = [...document.querySelectorAll('[data-test="upload-entry"]')];
    const failed = rows.find((row) => row.dataset.status === 'error');
    if (failed) window.__benchDone = { error: failed.textContent.trim() };
    else if (rows.length === 0 && !document.querySelector('[data-test="content"] .pi-spinner')) window.__benchDone = { ms: performance.now() - started };
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

const countBy = (requests, since) => {
  const seen = { upload: 0, items: 0, quota: 0 };
  for (const request of requests.filter((r) => r.at >= since)) {
    if (request.path === '/api/storage/upload') seen.upload++;
    else if (request.path === '/api/storage/items') seen.items++;
    else if (request.path === '/api/storage/quota') seen.quota++;
  }
  return seen;
};

// Processor seconds used so far by process `pid` (user and system).
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

session = await launchWithFakeService();
try {
  await session.fake.reset();
  const token = await storeSignIn(session, 'ayse');
  await reloadAt('/storage/files');
  await waitFor('the storage view', () => session.driver.executeScript(`return !!document.querySelector('[data-test="file-picker"]');`));
  const area = await session.driver.executeScript(`
    const box = document.querySelector('[data-test="content"]').getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`);
  await onWindow(session.desktop.display, 'Trevix Orvane Desk', 'mousemove', '--window', '%window', String(area[0]), String(area[1]));
  const displayServer = session.desktop.children.find((child) => child.name === 'Xvfb').proc.pid;
  console.log(`files=${fileCount}`);
  const pageSeconds = [];
  for (let round = 0; round < rounds; round++) {
    const since = Date.now();
    const drawnBefore = cpuSeconds(displayServer);
    const outcome = await inPage(session.driver, 'the uploads', UPLOADED, fileCount, round);
    const drawing = cpuSeconds(displayServer) - drawnBefore;
    if (outcome.error) throw new Error(`an upload failed: ${outcome.error}`);
    const listed = (await apiAs(session.service, token, 'GET', '/storage/items')).items.filter((item) => item.name.startsWith(`r${round}-`));
    if (listed.length !== fileCount) throw new Error(`${listed.length} of ${fileCount} files arrived`);
    const requests = await session.fake.requests();
    const seen = countBy(requests, since);
    // The fake keeps its last 500 requests: a longer round is counted in part.
    pageSeconds.push(outcome.ms / 1000);
    const cut = requests.length > 0 && requests[0].at >= since ? ' (counted over the last 500 requests only)' : '';
    console.log(
      `round=${round + 1} page_seconds=${(outcome.ms / 1000).toFixed(2)} display_server_cpu_seconds=${drawing.toFixed(2)} uploads=${seen.upload} listings=${seen.items} quotas=${seen.quota}${cut}`,
    );
  }

  const middle = [...pageSeconds].sort((a, b) => a - b)[Math.floor(pageSeconds.length / 2)];
  console.log(`median_page_seconds=${middle.toFixed(2)} load=${loadavg().map((value) => value.toFixed(1)).join(' ')}`);

  // The link itself: the same number of files from this process, one after another.
  const started = performance.now();
  for (let i = 0; i < fileCount; i++) {
    const form = new FormData();
    form.append('file', new Blob([`küçük dosya ${i}`], { type: 'text/plain' }), `direct-${i}.txt`);
    await apiAs(session.service, token, 'POST', '/storage/upload', form);
  }
  console.log(`direct_seconds=${((performance.now() - started) / 1000).toFixed(2)} (node fetch, one at a time)`);
} finally {
  await session.close();
}
