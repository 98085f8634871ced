// The service's multipart upload endpoints that the front end sends files to. Each logs what
// arrived (see received-uploads.js) and answers the stored file: {id, fileId, fileName,
// contentType, size}. Tests read the log at GET /__control/uploads.
import { receiveUpload } from '../received-uploads.js';
import { error, json } from '../reply.js';

const UPLOAD_PATHS = [
  '/api/storage/upload',
  '/api/files/upload',
  '/api/auth/avatar',
  '/api/friend-shares/:shareId/upload',
  '/api/notes/:noteId/images',
  '/api/chat/messages/file',
];

function handleUpload(context) {
  const { upload, reply } = receiveUpload(context);
  if (reply) return reply;
  const file = upload.files.at(-1);
  if (!file) return error(400, 'Dosya yok');
  return json(200, {
    id: file.fileId,
    fileId: file.fileId,
    fileName: file.fileName,
    contentType: file.contentType,
    size: file.size,
  });
}

export default [
  ...UPLOAD_PATHS.map((path) => ({ method: 'POST', path, handle: handleUpload })),
  { method: 'GET', path: '/__control/uploads', handle: ({ service }) => json(200, service.uploads) },
];
