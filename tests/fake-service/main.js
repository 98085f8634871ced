// Runs the fake service until it is stopped. Prints its base URL as the first line of standard
// output (and writes it to a file when asked), so scripts can point the app at it.
//
//   --port N        (or ORVANE_FAKE_PORT)       port to listen on; 0 or absent picks a free one
//   --url-file F    (or ORVANE_FAKE_URL_FILE)   also write the base URL to F
//   --origin O      (or ORVANE_FAKE_ORIGINS, comma-separated)   page origins allowed by CORS,
//                   in addition to the app's own orvane://localhost (e.g. a Vite dev server)
import { writeFile } from 'node:fs/promises';
import { parseArgs } from 'node:util';
import { APP_ORIGIN, startFakeService } from './server.js';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'url-file': { type: 'string' },
    origin: { type: 'string', multiple: true },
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

const service = await startFakeService({ port, allowedOrigins: [APP_ORIGIN, ...extraOrigins] });
const urlFile = values['url-file'] ?? process.env.ORVANE_FAKE_URL_FILE;
if (urlFile) await writeFile(urlFile, `${service.url}\n`);
console.log(service.url);

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, async () => {
    await service.close();
    process.exit(0);
  });
}
