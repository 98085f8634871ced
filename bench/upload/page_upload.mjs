// Uploads a file from the program's page the way the front end does: upload_open, the bytes in
// 4 MiB upload_chunk calls (two on their way at a time, each with its offset), then upload_send
// to the loopback receiver. The file is one 4 MiB block repeated; the block travels to the page
// once. Prints one line:
//   seconds=<open to send answer> status=<HTTP status> rss_before_mib=<UI process> peak_mib=<UI process VmHWM>
// Usage: node bench/upload/page_upload.mjs BLOCK_FILE REPEATS URL   (ORVANE_BIN: the program)
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { appBinary, launchApp } from '../../tests/e2e/lib/session.js';
import { settle } from '../lib/process-tree.mjs';

const [blockFile, repeats, url] = process.argv.slice(2);

function programPid(display) {
  const binary = realpathSync(appBinary());
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(`DISPLAY=${display}`)) return name;
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no ${binary} process on display ${display}`);
}

const statusMiB = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const app = await launchApp();
try {
  const pid = programPid(app.display);
  await settle(pid);
  const rssBefore = statusMiB(pid, 'VmRSS');
  // Started in the page and polled: a long upload outlasts any one script call's time-out.
  await app.driver.executeScript(
    `const [blockBase64, repeats, url] = arguments;
    window.__benchUpload = null;
    (async () => {
      const block = Uint8Array.from(atob(blockBase64), (c) => c.charCodeAt(0));
      const key = window.__ORVANE_IPC__.key;
      const call = async (cmd, init) => {
        const response = await fetch('orvane://localhost/ipc/' + cmd, { method: 'POST', ...init });
        const text = await response.text();
        if (response.status !== 200) throw new Error(cmd + ': ' + text);
        return JSON.parse(text);
      };
      const json = (body) => ({ headers: { 'Content-Type': 'application/json', 'X-Orvane-Key': key }, body: JSON.stringify(body) });
      const id = 'bench-' + Date.now();
      const start = performance.now();
      await call('upload_open', json({ id }));
      const chunk = (i) =>
        call('upload_chunk', {
          headers: {
            'Content-Type': 'application/octet-stream',
            'X-Orvane-Key': key,
            'X-Upload-Id': id,
            'X-Upload-Offset': String(i * block.byteLength),
            'X-Orvane-Body-Length': String(block.byteLength),
          },
          body: block,
        });
      let previous = Promise.resolve();
      for (let i = 0; i < repeats; i++) {
        const current = chunk(i);
        await previous;
        previous = current;
      }
      await previous;
      const answer = await call('upload_send', json({ args: { id, url, fileName: 'payload' } }));
      return { seconds: (performance.now() - start) / 1000, status: answer.status, body: answer.body };
    })().then((value) => { window.__benchUpload = value; }, (error) => { window.__benchUpload = { error: String(error) }; });`,
    readFileSync(blockFile).toString('base64'),
    Number(repeats),
    url,
  );
  let outcome = null;
  while (!outcome) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    outcome = await app.driver.executeScript('return window.__benchUpload;');
  }
  if (outcome.error) throw new Error(outcome.error);
  console.log(
    `seconds=${outcome.seconds.toFixed(3)} status=${outcome.status} body=${outcome.body} ` +
      `rss_before_mib=${rssBefore.toFixed(1)} peak_mib=${statusMiB(pid, 'VmHWM').toFixed(1)}`,
  );
} finally {
  await app.close();
}
