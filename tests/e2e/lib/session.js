// Starts the program under WebKitWebDriver in a sealed-off desktop: its own Xvfb display, its own
// D-Bus session bus and a throwaway home, so a run never touches the user's screen, bus or data.
// Everything started here is torn down by close(), and killed on the way out if a run dies early.

import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebDriverSession, driverReady } from './webdriver.js';

const VERBOSE = process.env.ORVANE_E2E_VERBOSE === '1';
const STARTUP_TIMEOUT_MS = 15_000;
const SESSION_TIMEOUT_MS = 45_000;
const LOG_LINES_KEPT = 200;

export function appBinary() {
  return resolve(process.env.ORVANE_BIN ?? 'build/orvane-desk');
}

// Process groups and folders still in use; cleaned up outright if this test process ends (or is
// stopped) without closing them.
const liveGroups = new Set();
const liveDirs = new Set();

function cleanUpAbruptly() {
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  liveGroups.clear();
  for (const dir of liveDirs) rmSync(dir, { recursive: true, force: true });
  liveDirs.clear();
}

process.on('exit', cleanUpAbruptly);
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15]]) {
  process.once(signal, () => {
    cleanUpAbruptly();
    process.exit(128 + number);
  });
}

class Child {
  // Spawns command in its own process group so that stop() also ends whatever it started.
  constructor(name, command, args, { env, extraFds = 0 }) {
    this.name = name;
    this.lines = [];
    this.proc = spawn(command, args, {
      env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe', ...Array(extraFds).fill('pipe')],
    });
    this.exited = new Promise((resolveExit) => {
      this.proc.once('exit', (code, signal) => {
        liveGroups.delete(this.proc.pid);
        this.exitStatus = signal ?? `exit code ${code}`;
        resolveExit();
      });
      this.proc.once('error', (error) => {
        this.exitStatus = `could not start ${command}: ${error.message}`;
        resolveExit();
      });
    });
    if (this.proc.pid) liveGroups.add(this.proc.pid);
    for (const stream of [this.proc.stdout, this.proc.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => this.#record(chunk));
    }
  }

  #record(chunk) {
    for (const line of chunk.split('\n').filter(Boolean)) {
      this.lines.push(line);
      if (this.lines.length > LOG_LINES_KEPT) this.lines.shift();
      if (VERBOSE) process.stderr.write(`[${this.name}] ${line}\n`);
    }
  }

  get running() {
    return this.exitStatus === undefined;
  }

  // Resolves with the first line written on the given stream (fd number), e.g. an address.
  firstLineOn(fd, what) {
    return new Promise((resolveLine, rejectLine) => {
      let buffered = '';
      const stream = this.proc.stdio[fd];
      const onData = (chunk) => {
        buffered += chunk;
        const end = buffered.indexOf('\n');
        if (end >= 0) {
          stream.off('data', onData);
          clearTimeout(timer);
          resolveLine(buffered.slice(0, end).trim());
        }
      };
      const timer = setTimeout(
        () => rejectLine(new Error(`${this.name} did not print ${what} within ${STARTUP_TIMEOUT_MS} ms`)),
        STARTUP_TIMEOUT_MS,
      );
      stream.setEncoding('utf8');
      stream.on('data', onData);
      this.exited.then(() => {
        clearTimeout(timer);
        rejectLine(new Error(`${this.name} ended (${this.exitStatus}) before printing ${what}\n${this.tail()}`));
      });
    });
  }

  tail() {
    return this.lines.slice(-40).map((line) => `  | ${line}`).join('\n');
  }

  async stop() {
    if (!this.running) return;
    const signalGroup = (signal) => {
      try {
        process.kill(-this.proc.pid, signal);
      } catch {
        // the group is already gone
      }
    };
    signalGroup('SIGTERM');
    const ended = await Promise.race([this.exited.then(() => true), sleep(3000).then(() => false)]);
    // The leader may be gone while others in its group linger; a final SIGKILL settles both cases.
    signalGroup('SIGKILL');
    if (!ended) await this.exited;
    liveGroups.delete(this.proc.pid);
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  const { port } = server.address();
  await new Promise((resolveClose) => server.close(resolveClose));
  return port;
}

async function makeSandboxDirs() {
  const root = await mkdtemp(join(tmpdir(), 'orvane-e2e-'));
  liveDirs.add(root);
  const dirs = {
    root,
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const [name, dir] of Object.entries(dirs)) {
    if (name !== 'root') await mkdir(dir, { mode: 0o700 });
  }
  return dirs;
}

// The environment every started process sees: the caller's, with the display, the bus and all
// per-user folders replaced, and nothing that would reach a Wayland compositor or the a11y bus.
function sandboxEnv(dirs) {
  const env = { ...process.env };
  for (const name of ['WAYLAND_DISPLAY', 'DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XAUTHORITY']) delete env[name];
  for (const [name, dir] of Object.entries(dirs)) {
    if (name !== 'root') env[name] = dir;
  }
  env.GDK_BACKEND = 'x11';
  env.NO_AT_BRIDGE = '1';
  return env;
}

async function startXvfb(env, children) {
  // -displayfd makes Xvfb pick a free display itself and print its number on fd 3. -r: no key
  // auto-repeat. A test's keys are typed by a program, each pressed and released at once; on a
  // loaded machine the release can reach the server later than the repeat delay, and the key
  // would then arrive several times ("eecho haaazir").
  const xvfb = new Child('Xvfb', 'Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1080x24', '-r'], {
    env,
    extraFds: 1,
  });
  children.push(xvfb);
  return `:${await xvfb.firstLineOn(3, 'its display number')}`;
}

async function startSessionBus(env, children) {
  const bus = new Child('dbus', 'dbus-daemon', ['--session', '--nofork', '--nosyslog', '--print-address=3'], {
    env,
    extraFds: 1,
  });
  children.push(bus);
  return bus.firstLineOn(3, 'its bus address');
}

async function startDriver(env, children, args = []) {
  const port = await freePort();
  const driver = new Child('driver', 'WebKitWebDriver', [`--port=${port}`, ...args], { env });
  children.push(driver);
  const baseUrl = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + STARTUP_TIMEOUT_MS;
  while (!(await driverReady(baseUrl))) {
    if (!driver.running) throw new Error(`WebKitWebDriver ended (${driver.exitStatus})\n${driver.tail()}`);
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver not ready on ${baseUrl}\n${driver.tail()}`);
    await sleep(100);
  }
  return { baseUrl, driver };
}

// A display, a bus, a throwaway home and a WebKitWebDriver, ready to start the program.
export class Desktop {
  static async start() {
    const dirs = await makeSandboxDirs();
    const env = sandboxEnv(dirs);
    const desktop = new Desktop(dirs, env);
    try {
      env.DISPLAY = await startXvfb(env, desktop.children);
      env.DBUS_SESSION_BUS_ADDRESS = await startSessionBus(env, desktop.children);
      const { baseUrl, driver } = await startDriver(env, desktop.children);
      desktop.driverUrl = baseUrl;
      desktop.driverProcess = driver;
      return desktop;
    } catch (error) {
      await desktop.close();
      throw error;
    }
  }

  constructor(dirs, env) {
    this.dirs = dirs;
    this.env = env;
    this.children = [];
  }

  get display() {
    return this.env.DISPLAY;
  }

  // Starts the program at `binary` with `args` through the driver and answers the session that
  // controls its window.
  async openSession({ binary = appBinary(), args = ['--automation'], timeoutMs = SESSION_TIMEOUT_MS } = {}) {
    const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } };
    try {
      return await WebDriverSession.create(this.driverUrl, capabilities, { timeoutMs });
    } catch (error) {
      throw new Error(
        `no automation session with ${[binary, ...args].join(' ')}: ${error.message}\n` +
          `(it must allow automation when started with --automation)\n${this.output()}`,
      );
    }
  }

  // A new session on the program already running as `pid`, through a driver of its own that
  // connects to the program's inspector (the driver that started it ends its session when the
  // page process dies, while the program lives on).
  async attachSession(pid, { timeoutMs = SESSION_TIMEOUT_MS } = {}) {
    const variable = 'WEBKIT_INSPECTOR_SERVER=';
    const environment = (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0');
    const target = environment.find((entry) => entry.startsWith(variable))?.slice(variable.length);
    if (!target) throw new Error(`process ${pid} has no inspector to attach to`);
    const { baseUrl } = await startDriver(this.env, this.children, [`--target=${target}`]);
    return WebDriverSession.create(baseUrl, { alwaysMatch: { 'webkitgtk:browserOptions': {} } }, { timeoutMs });
  }

  // The program's and the driver's recent output, to explain a failure.
  output() {
    return this.driverProcess?.tail() ?? '';
  }

  async close() {
    // Newest first: the driver (and the program it started) before the bus and the display.
    for (const child of [...this.children].reverse()) await child.stop();
    await rm(this.dirs.root, { recursive: true, force: true });
    liveDirs.delete(this.dirs.root);
  }
}

export class AppSession {
  constructor(desktop, driver) {
    this.desktop = desktop;
    this.driver = driver;
  }

  get display() {
    return this.desktop.display;
  }

  async close() {
    try {
      // Ends the automation session: the driver closes the window and the program quits.
      await this.driver.delete();
    } catch {
      // the program may be gone already; stopping the driver's group ends it in any case
    }
    await this.desktop.close();
  }
}

// Starts the program on a fresh Desktop with --automation; answers an AppSession whose `driver`
// controls the program's window.
export async function launchApp(options) {
  const desktop = await Desktop.start();
  try {
    return new AppSession(desktop, await desktop.openSession(options));
  } catch (error) {
    await desktop.close();
    throw error;
  }
}
