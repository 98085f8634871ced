// Drives tests/e2e/fake-desktop: a tray host (StatusNotifierWatcher), a notification server and
// window-manager gestures on a Desktop's bus and display. Its reports arrive as JSON lines.

import { spawn } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { appBinary } from './session.js';

const WAIT_MS = 15_000;

export function fakeDesktopBinary() {
  return resolve(
    process.env.ORVANE_FAKE_DESKTOP ?? join(dirname(appBinary()), 'tests/e2e/fake-desktop/orvane-fake-desktop'),
  );
}

export class FakeDesktop {
  // Starts the stand-in with `env` (a Desktop's environment) and waits until it owns its names.
  // Without `tray` it offers no tray host; with `bodyMarkup` its notification server announces
  // the "body-markup" capability.
  static async start(env, { tray = true, bodyMarkup = false } = {}) {
    const fake = new FakeDesktop(env, [...(tray ? [] : ['--without-tray']), ...(bodyMarkup ? ['--body-markup'] : [])]);
    await fake.next((message) => message.ready, 'its bus names');
    return fake;
  }

  constructor(env, args) {
    this.messages = [];
    this.waiters = [];
    this.errors = '';
    this.proc = spawn(fakeDesktopBinary(), args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolveExit) => this.proc.once('close', resolveExit));
    this.proc.once('error', (error) => {
      this.errors += `could not start ${fakeDesktopBinary()}: ${error.message}\n`;
    });
    let buffered = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (chunk) => {
      buffered += chunk;
      for (let end; (end = buffered.indexOf('\n')) >= 0; ) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        this.messages.push(JSON.parse(line));
        this.#wake();
      }
    });
    this.proc.stderr.setEncoding('utf8');
    this.proc.stderr.on('data', (chunk) => (this.errors += chunk));
  }

  #wake() {
    this.waiters = this.waiters.filter((waiter) => !waiter());
  }

  // Resolves with the first message since `from` (an index into messages) that `match` accepts.
  next(match, what, from = 0) {
    return new Promise((resolveMessage, rejectMessage) => {
      const timer = setTimeout(() => {
        rejectMessage(new Error(`fake desktop: no ${what} within ${WAIT_MS} ms; saw ${JSON.stringify(this.messages)}\n${this.errors}`));
      }, WAIT_MS);
      const check = () => {
        const found = this.messages.slice(from).find(match);
        if (!found) return false;
        clearTimeout(timer);
        resolveMessage(found);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  // Sends one command and waits for its result; rejects when it failed.
  async command(line) {
    const from = this.messages.length;
    this.proc.stdin.write(`${line}\n`);
    const result = await this.next((m) => m.done === line || m.failed === line, `result of "${line}"`, from);
    if (result.failed) throw new Error(`fake desktop: ${line}: ${result.error}`);
  }

  notifications() {
    return this.messages.filter((m) => m.notify).map((m) => m.notify);
  }

  // The pid of the program whose tray item registered last (its bus name carries it).
  async trayOwnerPid(from = 0) {
    const { registered } = await this.next((m) => m.registered, 'tray item registration', from);
    return Number(/^org\.kde\.StatusNotifierItem-(\d+)-/.exec(registered)?.[1]);
  }

  async stop() {
    this.proc.stdin.end();
    this.proc.kill('SIGTERM');
    await this.exited;
  }
}
