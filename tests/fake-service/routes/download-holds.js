// Holds the next download of a file after some bytes until the test releases it, so a test can
// pause a transfer in the middle without depending on timing.
//   PUT  /__control/holds/<fileId> {after}: the next download of the file sends `after` bytes, then waits;
//   GET  /__control/holds/<fileId>: {started} once that download has begun;
//   POST /__control/holds/<fileId>/release: sends the rest.
import { error, json } from '../reply.js';

export default [
  {
    method: 'PUT',
    path: '/__control/holds/:fileId',
    handle: ({ params, body, service }) => {
      const after = Number(body?.after);
      if (!Number.isInteger(after) || after < 0) return error(400, 'a hold needs "after" (bytes)');
      let release;
      const released = new Promise((resolve) => (release = resolve));
      service.holds.get(params.fileId)?.release();
      service.holds.set(params.fileId, { after, released, release, began: false });
      return json(200, { fileId: params.fileId, after });
    },
  },
  {
    method: 'GET',
    path: '/__control/holds/:fileId',
    handle: ({ params, service }) => json(200, { started: Boolean(service.holds.get(params.fileId)?.began) }),
  },
  {
    method: 'POST',
    path: '/__control/holds/:fileId/release',
    handle: ({ params, service }) => {
      const hold = service.holds.get(params.fileId);
      if (!hold) return error(404, 'no hold for this file');
      hold.release();
      service.holds.delete(params.fileId);
      return json(200, { released: true });
    },
  },
];
