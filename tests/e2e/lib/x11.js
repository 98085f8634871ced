// Looks at the program's X11 windows from outside, as a window manager would see them.

import { execFile } from 'node:child_process';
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

// A real key press on the window named `title`, as the user's keyboard makes it (xdotool's key
// names: "Escape", "ctrl+Return").
export async function pressKeyOn(display, title, key) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', title], { env });
  await run('xdotool', ['windowfocus', '--sync', stdout.trim().split('\n')[0], 'key', key], { env });
}
