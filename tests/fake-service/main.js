// Runs the fake service until it is stopped. Prints its base URL as the first line of standard
// output (and writes it to a file when asked), so scripts can point the app at it.
//
//   --port N        (or ORVANE_FAKE_PORT)       port to listen on; 0 or absent picks a free one
//   --url-file F    (or ORVANE_FAKE_URL_FILE)   also write the base URL to F
//   --origin O      (or ORVANE_FAKE_ORIGINS, comma-separated)   page origins allowed by CORS,
//                   in addition to the app's own orvane://localhost (e.g. a Vite dev server)
//   --voice-port N  also run the fake voice server on this UDP port
//                   (the app's build setting ORVANE_VOICE_PORT); absent: no voice server
import { writeFile } from 'node:fs/promises';
import { parseArgs } from 'node:util';
import { APP_ORIGIN, startFakeService } from './server.js';
import { startFakeVoiceServer } from './voice-server.js';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'url-file': { type: 'string' },
    origin: { type: 'string', multiple: true },
    'voice-port': { type: 'string' },
  },
});

const port = Number.parseInt(values.port ?? process.env.ORVANE_FAKE_PORT ?? '0', 10);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`fake service: invalid port ${values.port ?? process.env.ORVANE_FAKE_PORT}`);
  process.exit(2);
}
const extraOrigins = [...(values.origin ?? []), ...(process.env.ORVANE_FAKE_ORIGINS ?? '').split(',')]
  .map((origin) => origin.trim())
  .filter(Boolean);

const voicePortText = values['voice-port'];
const voicePort = voicePortText === undefined ? null : Number.parseInt(voicePortText, 10);
if (voicePort !== null && (!Number.isInteger(voicePort) || voicePort < 1 || voicePort > 65535)) {
  console.error(`fake service: invalid voice port ${voicePortText}`);
  process.exit(2);
}

const service = await startFakeService({ port, allowedOrigins: [APP_ORIGIN, ...extraOrigins] });
const voiceServer = voicePort === null ? null : await startFakeVoiceServer(service, { port: voicePort });
const urlFile = values['url-file'] ?? process.env.ORVANE_FAKE_URL_FILE;
if (urlFile) await writeFile(urlFile, `${service.url}\n`);
console.log(service.url);

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, async () => {
    await voiceServer?.close();
    await service.close();
    process.exit(0);
  });
}
