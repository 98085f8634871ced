// Multipart uploads as the fake receives them. Each one is logged for tests (GET
// /__control/uploads) with its headers, its text fields and, per file part, the size and SHA-256
// of the exact bytes that arrived; each file's bytes are kept as a blob that the download routes
// serve, so an upload can be read back. A blob remembers who uploaded it: the storage's
// download route gives it to nobody else unless a share lets them see it.
import { createHash } from 'node:crypto';
import { boundaryOf, parseMultipart } from './multipart.js';
import { error } from './reply.js';

/**
 * Reads the multipart request of a route handler's context, logs it and keeps its files.
 * Answers { upload } with the log entry, or { reply } with an error answer for a body that is
 * no well-formed multipart form.
 */
export function receiveUpload({ request, url, rawBody, service, user }) {
  const boundary = boundaryOf(request.headers['content-type']);
  if (!boundary) return { reply: error(415, 'multipart/form-data bekleniyor') };
  let parts;
  try {
    parts = parseMultipart(rawBody, boundary);
  } catch (cause) {
    return { reply: error(400, `bozuk form: ${cause.message}`) };
  }
  const upload = {
    id: service.uploads.length + 1,
    method: request.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    headers: { ...request.headers },
    bodySize: rawBody.length,
    fields: [],
    files: [],
  };
  for (const part of parts) {
    if (part.fileName === undefined) {
      upload.fields.push([part.name, part.data.toString('utf8')]);
      continue;
    }
    const fileId = String(service.blobs.size + 1);
    service.blobs.set(fileId, {
      bytes: Buffer.from(part.data),
      contentType: part.contentType,
      fileName: part.fileName,
      ownerId: user?.id ?? null,
    });
    upload.files.push({
      field: part.name,
      fileName: part.fileName,
      contentType: part.contentType,
      size: part.data.length,
      sha256: createHash('sha256').update(part.data).digest('hex'),
      fileId,
    });
  }
  service.uploads.push(upload);
  return { upload };
}
