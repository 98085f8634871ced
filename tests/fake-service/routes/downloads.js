// File downloads with Range support, served from the fake's blobs: every uploaded file, and
// any file a test puts there with PUT /__control/blobs/<id> (the request body is the file, its
// content type the file's; an optional x-file-name header names it).
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';

// The user's storage needs the session; a file-drop download is a public link.
const DOWNLOAD_PATHS = [
  { path: '/api/storage/download/:fileId', public: false },
  { path: '/api/files/download/:fileId', public: true },
];

export default [
  ...DOWNLOAD_PATHS.map(({ path, public: isPublic }) => ({
    method: 'GET',
    path,
    public: isPublic,
    handle: ({ request, params, service }) => {
      const blob = service.blobs.get(params.fileId);
      if (!blob) return error(404, 'Dosya bulunamadı');
      const reply = rangeReply(request.headers.range, blob);
      const hold = service.holds.get(params.fileId);
      if (!hold || hold.began || (reply.status !== 200 && reply.status !== 206)) return reply;
      // A held download: this answer stops after `after` bytes until the test releases it.
      hold.began = true;
      return { ...reply, holdAfter: hold.after, released: hold.released };
    },
  })),
  {
    method: 'PUT',
    path: '/__control/blobs/:fileId',
    handle: ({ request, params, rawBody, service }) => {
      service.blobs.set(params.fileId, {
        bytes: Buffer.from(rawBody),
        contentType: request.headers['content-type'] ?? null,
        fileName: request.headers['x-file-name'] ? decodeURIComponent(request.headers['x-file-name']) : null,
      });
      return json(200, { fileId: params.fileId, size: rawBody.length });
    },
  },
];
