// The program built for the fake online service (see scripts/test: ORVANE_FAKE_PORT) together with
// that fake, started on the port the build points at. `options` go to launchApp (e.g. `binary`
// to start a copy of the program from elsewhere).

import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp } from './session.js';
import { startFakeService } from '../../fake-service/server.js';
import { FakeServiceClient } from '../../fake-service/client.js';

export async function launchWithFakeService(options) {
  const port = Number.parseInt(process.env.ORVANE_FAKE_PORT ?? '', 10);
  if (!(port > 0)) {
    throw new Error('ORVANE_FAKE_PORT is not set: build the program for the fake service on that port (scripts/test does)');
  }
  const service = await startFakeService({ port });
  try {
    const app = await openWindow(options);
    return {
      app,
      driver: app.driver,
      desktop: app.desktop,
      service,
      fake: new FakeServiceClient(service.url),
      async close() {
        await app.close();
        await service.close();
      },
    };
  } catch (error) {
    await service.close();
    throw error;
  }
}

// Another computer beside `session`: the same program on a desktop of its own (display, bus,
// home), against the same fake service. Its close() ends only this window.
export async function launchBeside(session, options) {
  const app = await openWindow(options);
  return { app, driver: app.driver, desktop: app.desktop, service: session.service, fake: session.fake, close: () => app.close() };
}

// The program on a desktop of its own, once its first page has loaded.
async function openWindow(options) {
  const app = await launchApp(options);
  try {
    await waitForPage(app.driver);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

// Until the first page has loaded and the shell's handle is in it.
async function waitForPage(driver, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await driver.executeScript("return document.readyState === 'complete' && '__ORVANE_IPC__' in window;"))) {
    if (Date.now() > deadline) throw new Error('the window never finished loading');
    await sleep(100);
  }
}
