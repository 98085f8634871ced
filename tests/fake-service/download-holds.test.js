// @vitest-environment node
// A download held after some bytes until the test releases it.
import { expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({ sessions: [['tok']] });

it('sends the first bytes, waits for the release, and holds only one download', async () => {
  const bytes = Buffer.from('0123456789');
  await fake.control.putBlob('f', bytes);
  await fake.control.holdDownload('f', 4);
  const response = await fetch(`${fake.service.url}/api/storage/download/f`, { headers: { authorization: 'Bearer tok' } });
  const reader = response.body.getReader();
  const first = await reader.read();
  expect(Buffer.from(first.value).toString()).toBe('0123');
  expect(await fake.control.heldDownload('f')).toEqual({ started: true });

  await fake.control.releaseDownload('f');
  let rest = '';
  for (let part = await reader.read(); !part.done; part = await reader.read()) rest += Buffer.from(part.value).toString();
  expect(rest).toBe('456789');

  // The next request is answered at once, and the log shows its Range.
  const again = await fetch(`${fake.service.url}/api/storage/download/f`, { headers: { authorization: 'Bearer tok', range: 'bytes=4-' } });
  expect(again.status).toBe(206);
  expect(await again.text()).toBe('456789');
  expect((await fake.control.requests()).at(-1)).toMatchObject({ path: '/api/storage/download/f', range: 'bytes=4-' });
});
