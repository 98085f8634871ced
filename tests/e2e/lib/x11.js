// Looks at the program's X11 windows from outside, as a window manager would see them.

import { execFile, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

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

// xclip owning the clipboard of the desktop whose environment is `env`, offering `bytes` as
// `target` only, until the child answered is stopped or another program takes the clipboard.
export function offerOnClipboard(env, bytes, target) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(bytes);
  return child;
}
