// Voice chat in the real window: the page, the back end's voice client and its audio engine (on
// a throwaway PulseAudio with null sinks) against the fake service and its fake voice server.
//
// Needs the program built for the fake service and its voice port (scripts/test:
// ORVANE_FAKE_PORT, ORVANE_FAKE_VOICE_PORT).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { invokeInPage } from './lib/page.js';
import { pageHelpers } from './lib/ui.js';
import { startFakeVoiceServer } from '../fake-service/voice-server.js';

const WAIT_MS = 10_000;
// A lost server shows once the next PING (every 5 s) is refused.
const LOST_WAIT_MS = 15_000;
const UNREACHABLE = 'Ses sunucusuna ulaşılamadı: sunucu bağlantıyı reddetti (ses sunucusu çalışmıyor olabilir)';

let session;
let driver;
let service;
let fake;
let voiceServer;
let pulse;

const { waitFor, text, fill, reloadAt } = pageHelpers(() => session, { waitMs: WAIT_MS });

function classesOf(selector) {
  return driver.executeScript(
    `const element = document.querySelector(arguments[0]);
    return element ? [...element.classList] : null;`,
    selector,
  );
}

async function click(selector) {
  await waitFor(`the element ${selector}`, () =>
    driver.executeScript('const e = document.querySelector(arguments[0]); return Boolean(e) && !e.disabled;', selector),
  );
  await driver.executeScript('document.querySelector(arguments[0]).click();', selector);
}

const jobShown = (label) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="job-chip"] button[aria-label]')].some((b) => b.getAttribute('aria-label') === arguments[0]);`,
    label,
  );

// A PulseAudio of its own with a null sink and source, so the audio engine has devices.
async function startPulse() {
  const dir = await mkdtemp(join(tmpdir(), 'orvane-e2e-pulse-'));
  const socket = join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: join(dir, 'run') };
  const daemon = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disable-shm=yes',
      '--use-pid-file=no',
      `--log-target=file:${join(dir, 'log')}`,
      '-L',
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L',
      'module-null-sink sink_name=e2e_out rate=48000',
    ],
    { env, stdio: 'ignore' },
  );
  const server = `unix:${socket}`;
  await waitFor('pulseaudio (scripts/setup installs it)', () => spawnSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: server } }).status === 0);
  spawnSync('pactl', ['set-default-sink', 'e2e_out'], { env: { ...env, PULSE_SERVER: server } });
  spawnSync('pactl', ['set-default-source', 'e2e_out.monitor'], { env: { ...env, PULSE_SERVER: server } });
  return {
    server,
    async stop() {
      daemon.kill('SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}

async function signIn() {
  await reloadAt('/home');
  await click('[data-test="sign-in"]');
  await fill('username', 'ayse');
  await fill('password', 'parola123');
  await click('[data-test="submit"]');
  await waitFor('the home page', async () => (await driver.executeScript('return location.pathname;')) === '/home');
}

async function openVoice() {
  await reloadAt('/community/voice');
  await waitFor('the voice view', async () => (await text('voice-create')) !== null);
}

async function joins() {
  return (await fake.voice()).received.filter((entry) => entry.type === 'JOIN');
}

before(async () => {
  const voicePort = Number.parseInt(process.env.ORVANE_FAKE_VOICE_PORT ?? '', 10);
  if (!(voicePort > 0)) throw new Error('ORVANE_FAKE_VOICE_PORT is not set: build the program for the fake voice server (scripts/test does)');
  pulse = await startPulse();
  process.env.PULSE_SERVER = pulse.server;
  session = await launchWithFakeService();
  ({ driver, service, fake } = session);
  voiceServer = await startFakeVoiceServer(service, { port: voicePort });
  await signIn();
});

after(async () => {
  await voiceServer?.close();
  await session?.close();
  await pulse?.stop();
});

describe('voice chat', () => {
  test('creating a room joins it with the chosen capacity and password; leaving ends the job', async () => {
    await openVoice();
    await click('[data-test="voice-create"]');
    await fill('voice-new-name', 'Takım  Toplantısı');
    await fill('voice-new-capacity', '4');
    await fill('voice-new-password', 'gizli');
    await click('[data-test="voice-new-submit"]');

    await waitFor('the side panel of the new room', async () => (await text('voice-current-room')) === 'takım-toplantısı');
    assert.deepEqual((await joins()).at(-1), { type: 'JOIN', roomId: 'takım-toplantısı', maxUsers: 4, password: 'gizli' });
    await waitFor('the own row', async () => (await text('voice-user-1'))?.includes('(sen)'));
    await waitFor('the job chip', () => jobShown('Sesli sohbet: takım-toplantısı'));

    await click('[data-test="voice-leave"]');
    await waitFor('the job to go', async () => !(await jobShown('Sesli sohbet: takım-toplantısı')));
    assert.equal(await text('voice-current-room'), null);
  });

  test('a wrong room password is refused', async () => {
    await fake.set('voice', {
      ...(await fake.state()).voice,
      rooms: [{ roomId: 'kilitli', password: 'doğru', maxUsers: 4, users: [] }],
    });
    await click('[data-test="voice-refresh"]');
    await click('[data-test="voice-room-kilitli"] [data-test="voice-join"]');
    await fill('voice-password', 'yanlış');
    await click('[data-test="voice-password-join"]');
    await waitFor('the refusal', async () => (await text('voice-flash')) === 'Odaya katılınamadı (şifre yanlış olabilir)', 20_000);
    assert.equal((await joins()).at(-1).password, 'yanlış');
    assert.equal(await text('voice-current-room'), null);
    await click('[data-test="voice-password-dialog"] .btn:not(.btn--accent)');
  });

  test('another speaker lights up and goes dark; a server error is flashed', async () => {
    const mehmet = { userId: '2', displayName: 'mehmet', avatarFileId: null, isSpeaking: false, isMuted: false, badge: 'gold' };
    await fake.set('voice', { ...(await fake.state()).voice, rooms: [{ roomId: 'lobi', password: null, maxUsers: 8, users: [mehmet] }] });
    await click('[data-test="voice-refresh"]');
    await click('[data-test="voice-room-lobi"] [data-test="voice-join"]');
    await waitFor('the room', async () => (await text('voice-current-room')) === 'lobi');
    await waitFor("mehmet's row", async () => (await text('voice-user-2')) !== null);
    assert.ok(!(await classesOf('[data-test="voice-user-2"]')).includes('voice__user--lit'));

    await fake.voiceAudio({ userId: '2', roomId: 'lobi', frames: 50 });
    await waitFor('mehmet speaking', async () => (await classesOf('[data-test="voice-user-2"]')).includes('voice__user--lit'));
    await waitFor('mehmet silent again', async () => !(await classesOf('[data-test="voice-user-2"]')).includes('voice__user--lit'));

    await fake.voiceError('Sunucu bakıma giriyor');
    await waitFor('the flashed error', async () => (await text('voice-flash')) === 'Sunucu bakıma giriyor');
  });

  test('a server that goes away returns the view to idle and ends the session', async () => {
    await waitFor('the job chip', () => jobShown('Sesli sohbet: lobi'));
    await fake.voiceShutdown();
    await waitFor('the idle side panel', async () => (await text('voice-current-room')) === null, LOST_WAIT_MS);
    await waitFor('the job to go', async () => !(await jobShown('Sesli sohbet: lobi')));
    assert.equal(await text('voice-disconnect'), null);
    await waitFor('the back end without a session', async () => (await invokeInPage(driver, 'voice_leave', {})).error === 'Bağlı değil');
  });

  test('joining without a voice server says why in an alert that stays until closed', async () => {
    await click('[data-test="voice-room-lobi"] [data-test="voice-join"]');
    await waitFor('the alert', async () => (await text('voice-flash')) === UNREACHABLE);
    assert.ok(await driver.executeScript(`return Boolean(document.querySelector('[data-test="voice-flash"]').closest('[role="alert"]'));`));
    await click('[data-test="flash-close"]');
    await waitFor('the alert to close', async () => (await text('voice-flash')) === null);
  });
});
