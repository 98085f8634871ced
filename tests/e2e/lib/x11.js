// Looks at the program's X11 windows from outside, as a window manager would see them.

import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { appBinary } from './session.js';

const run = promisify(execFile);

// Answers { width, height, viewable } of the window named `title` on `display`, or null.
export async function windowNamed(display, title) {
  let stdout;
  try {
    ({ stdout } = await run('xwininfo', ['-display', display, '-name', title]));
  } catch (error) {
    if (/No window with name/.test(error.stderr ?? '')) return null;
    throw error;
  }
  const field = (name) => stdout.match(new RegExp(`${name}:\\s*(\\S+)`))?.[1];
  return {
    width: Number(field('Width')),
    height: Number(field('Height')),
    viewable: field('Map State') === 'IsViewable',
  };
}

// Waits until a window named `title` is shown on `display`; answers it, or null at the deadline.
export async function waitForWindow(display, title, { timeoutMs = 15_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const window = await windowNamed(display, title);
    if (window?.viewable || Date.now() > deadline) return window?.viewable ? window : null;
    await sleep(200);
  }
}

// Runs xdotool's `args` on the window named `title` on `display`, focused first, as the user's
// keyboard and mouse act on it: keys, typed text, a pointer moved and clicked. An argument
// '%window' stands for the window (`mousemove --window %window X Y` is relative to its corner).
export async function onWindow(display, title, ...args) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', title], { env });
  const id = stdout.trim().split('\n')[0];
  await run('xdotool', ['windowfocus', '--sync', id, ...args.map((arg) => (arg === '%window' ? id : arg))], { env });
}

// xclip owning the clipboard (or `selection`, "primary" for the text selected last) of the
// desktop whose environment is `env`, offering `bytes` as `target` only, until the child answered
// is stopped or another program takes the selection.
export function offerOnClipboard(env, bytes, target, selection = 'clipboard') {
  const child = spawn('xclip', ['-quiet', '-selection', selection, '-t', target, '-i'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(bytes);
  return child;
}

// Waits until another program reading `selection` of the desktop whose environment is `env` is
// offered `target` (an owner takes a moment to start); fails when `owner` ends first.
export async function waitUntilOffered(env, target, { selection = 'clipboard', owner } = {}) {
  const offered = async () => {
    try {
      const { stdout } = await run('xclip', ['-selection', selection, '-o', '-t', 'TARGETS'], { env, timeout: 2000 });
      return stdout.split('\n').includes(target);
    } catch {
      return false;
    }
  };
  const deadline = Date.now() + 10_000;
  while (!(await offered())) {
    if (owner?.exitCode !== null && owner?.exitCode !== undefined) throw new Error(`the owner of ${target} ended (${owner.exitCode})`);
    if (Date.now() > deadline) throw new Error(`${target} not offered on ${selection}`);
    await sleep(50);
  }
}

// Another program owning the clipboard with several targets at once, as browsers and editors
// offer it (tests/clipsync/clipboard_owner.cpp): `offers` maps each target to its bytes. Answers
// the child once it owns the clipboard; stop it to end the offer.
export async function offerTargetsOnClipboard(env, offers) {
  const dir = await mkdtemp(join(tmpdir(), 'orvane-offer-'));
  const args = [join(dir, 'log')];
  for (const [i, [target, bytes]] of Object.entries(offers).entries()) {
    await writeFile(join(dir, String(i)), bytes);
    args.push(target, join(dir, String(i)));
  }
  const child = spawn(join(dirname(appBinary()), 'tests/clipsync/orvane_clipboard_owner'), args, { env, stdio: 'ignore' });
  child.on('exit', () => void rm(dir, { recursive: true, force: true }));
  await waitUntilOffered(env, Object.keys(offers)[0], { owner: child });
  return child;
}
