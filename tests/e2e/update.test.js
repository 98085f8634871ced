// Self-update from the real window: the program runs from a per-user install (a folder holding
// orvane-desk and the install marker), the fake service offers version 9.9.9 as a signed tarball,
// and the page has the updater check for it, download it and install it. A package signed with
// the build's trusted key takes the place of the install; a tampered one, or one signed with
// another key, is refused and leaves the install as it was.
//
// Needs the program built for the fake service on ORVANE_FAKE_PORT and trusting the throwaway
// update key whose halves are ORVANE_TEST_UPDATE_KEY and ORVANE_TEST_UPDATE_PUBKEY (scripts/test
// makes both). The page never
// asks for a restart, so the program keeps running while its install is replaced underneath it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmod, copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { appBinary } from './lib/session.js';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';

const run = promisify(execFile);

const PLATFORM = 'linux-x86_64';
const VERSION = '9.9.9';
const PACKAGE_NAME = `orvane-desk-${VERSION}.tar.gz`;
const INSTALL_MARKER = '.orvane-user-install';
const PROGRESS_EVENT = 'updater://download-progress';
const STAND_IN = `#!/bin/sh\necho "stand-in ${VERSION}"\n`;

const trustedKey = process.env.ORVANE_TEST_UPDATE_KEY;
const trustedPublicKey = process.env.ORVANE_TEST_UPDATE_PUBKEY;

let root;
let installDir;
let session;
let driver;
let service;
let fake;

// A throwaway minisign key pair without a password, made by the real tool.
async function makeKey(name) {
  const publicFile = join(root, `${name}.pub`);
  const secretFile = join(root, `${name}.key`);
  await run('minisign', ['-G', '-W', '-f', '-p', publicFile, '-s', secretFile]);
  return secretFile;
}

// The key id as the updater names it: minisign's little-endian 64-bit number, in hex.
async function keyIdOf(publicFile) {
  const key = Buffer.from((await readFile(publicFile, 'utf8')).split('\n')[1], 'base64');
  return Buffer.from(key.subarray(2, 10)).reverse().toString('hex').toUpperCase();
}

// Every file in `dir` with the hash of its contents, to show that a refused update changed nothing.
async function snapshot(dir) {
  const files = {};
  for (const name of (await readdir(dir)).sort()) {
    files[name] = createHash('sha256').update(await readFile(join(dir, name))).digest('hex');
  }
  return files;
}

// Packs the stand-in program with the marker, signs the tarball with `secretKey`, optionally
// changes a byte afterwards, and has the fake service offer it as version 9.9.9.
async function publish(secretKey, { tamper = false } = {}) {
  const tree = await mkdtemp(join(root, 'release-'));
  await writeFile(join(tree, 'orvane-desk'), STAND_IN, { mode: 0o755 });
  // The package names its own version inside what is signed; the updater installs it only when
  // that is the version offered.
  await writeFile(join(tree, INSTALL_MARKER), `version=${VERSION}\n`);
  const packageFile = `${tree}.tar.gz`;
  await run('tar', ['-czf', packageFile, '-C', tree, '.']);
  await run('minisign', ['-S', '-s', secretKey, '-m', packageFile, '-x', `${packageFile}.minisig`, '-t', 'e2e']);
  const bytes = await readFile(packageFile);
  if (tamper) bytes[bytes.length >> 1] ^= 0x01;
  const signature = await readFile(`${packageFile}.minisig`);

  await fake.set('files', { [PACKAGE_NAME]: bytes.toString('base64') });
  await fake.set('release', {
    version: VERSION,
    pubDate: '2026-12-01T12:00:00Z',
    notes: 'Yenilikler',
    hard: false,
    minSupported: null,
    platforms: {
      [PLATFORM]: { url: `${service.url}/updates/files/${PACKAGE_NAME}`, signature: signature.toString('base64') },
    },
  });
  return bytes;
}

// Runs check and download_and_install from the page; answers the outcome of the install and the
// progress events reported on its channel.
async function checkAndInstall() {
  const checked = await invokeInPage(driver, 'plugin:updater|check', { timeout: 10_000 });
  assert.ok(checked.ok, `check failed: ${checked.error}`);
  assert.equal(checked.value?.version, VERSION);

  const channel = `e2e-${checked.value.rid}`;
  await driver.executeScript(
    `const [eventName, channel] = arguments;
    window.__e2eUpdateEvents = [];
    window.addEventListener('orvane:event', ({ detail }) => {
      if (detail.event === eventName && detail.payload.channel === channel) window.__e2eUpdateEvents.push(detail.payload);
    });`,
    PROGRESS_EVENT,
    channel,
  );
  const outcome = await invokeInPage(driver, 'plugin:updater|download_and_install', { rid: checked.value.rid, channel });

  // The events travel apart from the answer; after a download, wait for its last one.
  const readEvents = () => driver.executeScript('return window.__e2eUpdateEvents;');
  let events = await readEvents();
  const deadline = Date.now() + 5_000;
  while (outcome.ok && events.at(-1)?.event !== 'Finished' && Date.now() < deadline) {
    await sleep(50);
    events = await readEvents();
  }
  return { outcome, events };
}

async function leftBesideTheInstall() {
  return (await readdir(root)).filter((name) => name.startsWith('.orvane.update-'));
}

before(async () => {
  assert.ok(
    trustedKey && trustedPublicKey,
    'ORVANE_TEST_UPDATE_KEY / ORVANE_TEST_UPDATE_PUBKEY are not set: scripts/test makes the update key the build trusts',
  );
  root = await mkdtemp(join(tmpdir(), 'orvane-e2e-update-'));
  installDir = join(root, 'orvane');
  await mkdir(installDir);
  await copyFile(appBinary(), join(installDir, 'orvane-desk'));
  await chmod(join(installDir, 'orvane-desk'), 0o755);
  await writeFile(join(installDir, INSTALL_MARKER), '');

  session = await launchWithFakeService({ binary: join(installDir, 'orvane-desk') });
  ({ driver, service, fake } = session);
});

after(async () => {
  await session?.close();
  if (root) await rm(root, { recursive: true, force: true });
});

test('a package that does not verify is refused and the install stays as it was', async () => {
  const strangerKey = await makeKey('stranger');
  const trustedId = await keyIdOf(trustedPublicKey);
  const strangerId = await keyIdOf(strangerKey.replace(/\.key$/, '.pub'));
  const cases = [
    {
      what: 'bytes changed after signing',
      publish: () => publish(trustedKey, { tamper: true }),
      error: 'Paketin imzası doğrulanamadı',
    },
    {
      what: 'signed with another key',
      publish: () => publish(strangerKey),
      error: `Paket güvenilen anahtarla (${trustedId}) değil, ${strangerId} anahtarıyla imzalanmış`,
    },
  ];

  const before = await snapshot(installDir);
  for (const refused of cases) {
    await refused.publish();
    const { outcome } = await checkAndInstall();
    assert.deepEqual(outcome, { ok: false, error: refused.error }, refused.what);
    assert.deepEqual(await snapshot(installDir), before, `${refused.what}: the install changed`);
    assert.deepEqual(await leftBesideTheInstall(), [], `${refused.what}: staging left behind`);
  }
});

test('a package signed with the trusted key replaces the install, reporting the download', async () => {
  const bytes = await publish(trustedKey);
  const { outcome, events } = await checkAndInstall();
  assert.deepEqual(outcome, { ok: true, value: null });

  assert.equal(await readFile(join(installDir, 'orvane-desk'), 'utf8'), STAND_IN);
  assert.deepEqual((await readdir(installDir)).sort(), [INSTALL_MARKER, 'orvane-desk'].sort());
  assert.deepEqual(await leftBesideTheInstall(), []);

  const names = events.map(({ event }) => event);
  assert.ok(names.length >= 3, `events: ${JSON.stringify(events)}`);
  assert.deepEqual(names, ['Started', ...Array(names.length - 2).fill('Progress'), 'Finished']);
  assert.equal(events[0].data.contentLength, bytes.length);
  const received = events.slice(1, -1).reduce((sum, { data }) => sum + data.chunkLength, 0);
  assert.equal(received, bytes.length);
});
