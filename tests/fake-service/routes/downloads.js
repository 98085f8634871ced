// File downloads with Range support, served from the fake's blobs: every uploaded file, and
// any file a test puts there with PUT /__control/blobs/<id> (the request body is the file, its
// content type the file's; an optional x-file-name header names it). A blob a user uploaded
// goes through the storage's route only to those allowed to read it; a test's blob has no owner.
import { sharedFileFor } from '../friend-share-store.js';
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';
import { treeOf } from '../storage-tree.js';

// The user's storage needs the session; a file-drop download is a public link.
const DOWNLOAD_PATHS = [
  { path: '/api/storage/download/:fileId', public: false },
  { path: '/api/files/download/:fileId', public: true },
];

// Whether `user` may read the blob: nobody's, their own upload, a file of their own storage (a
// friend may have put it into a folder they share) or a file a share lets them see.
function mayRead(state, user, fileId, blob) {
  if (blob.ownerId === null || blob.ownerId === undefined || blob.ownerId === user.id) return true;
  return treeOf(state, user).files.some((file) => file.fileId === fileId) || sharedFileFor(state, user, fileId) !== null;
}

export default [
  ...DOWNLOAD_PATHS.map(({ path, public: isPublic }) => ({
    method: 'GET',
    path,
    public: isPublic,
    handle: ({ request, params, service, state, user }) => {
      const blob = service.blobs.get(params.fileId);
      if (!blob || (!isPublic && !mayRead(state, user, params.fileId, blob))) return error(404, 'Dosya bulunamadı');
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
