// The public file drop: anyone may upload one file at a time (announced with /start, sent to
// POST /api/files/upload?uploadId=, see uploads.js) and gets back the file's id and a delete
// token; a signed-in uploader also finds the file in GET /api/files/mine, newest first, paged
// by an opaque `before` cursor. The cursor holds a "+" and ":" on purpose: a client that does
// not encode it into the query is refused here as a broken cursor.
//
// The upload answer never carries `downloadUrl` or `deleteUrl` (the service may leave them
// out), so clients build their fallback links. A file's id is the key of its bytes, so the
// public GET /api/files/download/<id> of downloads.js serves it.
import { randomBytes } from 'node:crypto';
import { error, json } from '../reply.js';

const DEFAULT_LIMIT = 50;
const MAX_LIMIT = 100;
const GONE = 'Dosya bulunamadı';

function dropOf(state) {
  state.fileDrop ??= { pending: {}, files: [], seq: 0 };
  return state.fileDrop;
}

const cursorOf = (file) => `${file.uploadedAt}+${file.seq}`;

function seqOfCursor(cursor) {
  const match = /^\d{4}-\d\d-\d\dT[\d:.]+Z\+(\d+)$/.exec(cursor);
  return match ? Number(match[1]) : null;
}

function record(file) {
  const { id, fileId, fileName, fileSize, uploadedAt, downloadCount, downloadUrl } = file;
  return { id, fileId, fileName, fileSize, uploadedAt, downloadCount, downloadUrl };
}

/**
 * The `stored` hook of POST /api/files/upload. With `?uploadId=` the file joins the drop and
 * the answer is the drop's; without one it is a signed-in user's plain upload (an attachment).
 */
export function intoFileDrop({ state, user, query, service }, file) {
  const uploadId = query.get('uploadId');
  if (uploadId === null) return user ? null : error(401, 'Oturum açmanız gerekiyor');
  const drop = dropOf(state);
  const pending = Object.hasOwn(drop.pending, uploadId) ? drop.pending[uploadId] : null;
  if (!pending || pending.done) return error(404, 'Yükleme bulunamadı');
  pending.done = true;
  pending.percent = 100;
  drop.seq += 1;
  const entry = {
    seq: drop.seq,
    id: file.fileId,
    fileId: `fd-${drop.seq}`,
    fileName: file.fileName,
    fileSize: file.size,
    contentType: file.contentType,
    uploadedAt: new Date().toISOString(),
    downloadCount: 0,
    downloadUrl: `${service.url}/d/${file.fileId}`,
    ownerId: user?.id ?? null,
    deleteToken: randomBytes(12).toString('hex'),
  };
  drop.files.push(entry);
  return json(200, { id: entry.id, deleteToken: entry.deleteToken });
}

function forget(drop, service, entry) {
  drop.files = drop.files.filter((candidate) => candidate !== entry);
  service.blobs.delete(entry.id);
}

export default [
  {
    method: 'POST',
    path: '/api/files/upload/start',
    public: true,
    handle: ({ state, body }) => {
      if (typeof body?.fileName !== 'string' || body.fileName === '') return error(400, 'Dosya adı gerekli');
      if (!Number.isFinite(body?.fileSize) || body.fileSize < 0) return error(400, 'Dosya boyutu gerekli');
      const uploadId = randomBytes(8).toString('hex');
      dropOf(state).pending[uploadId] = { fileName: body.fileName, fileSize: body.fileSize, percent: 0, done: false };
      return json(200, { uploadId });
    },
  },
  {
    method: 'GET',
    path: '/api/files/upload/progress/:uploadId',
    public: true,
    handle: ({ state, params }) => {
      const drop = dropOf(state);
      if (!Object.hasOwn(drop.pending, params.uploadId)) return error(404, 'Yükleme bulunamadı');
      return json(200, { percent: drop.pending[params.uploadId].percent });
    },
  },
  {
    method: 'GET',
    path: '/api/files/mine',
    handle: ({ state, user, query }) => {
      const rawLimit = query.get('limit');
      const limit = rawLimit === null ? DEFAULT_LIMIT : Number(rawLimit);
      if (!Number.isInteger(limit) || limit < 1) return error(400, 'Geçersiz limit');
      const before = query.get('before');
      const beforeSeq = before === null ? Infinity : seqOfCursor(before);
      if (beforeSeq === null) return error(400, 'Geçersiz imleç');
      const mine = dropOf(state)
        .files.filter((file) => file.ownerId === user.id && file.seq < beforeSeq)
        .sort((a, b) => b.seq - a.seq);
      const page = mine.slice(0, Math.min(limit, MAX_LIMIT));
      const more = mine.length > page.length;
      return json(200, { items: page.map(record), nextBefore: more ? cursorOf(page[page.length - 1]) : null });
    },
  },
  {
    method: 'DELETE',
    path: '/api/files/mine/:fileId',
    handle: ({ state, user, params, service }) => {
      const drop = dropOf(state);
      const entry = drop.files.find((file) => file.fileId === params.fileId && file.ownerId === user.id);
      if (!entry) return error(404, GONE);
      forget(drop, service, entry);
      return json(200, { message: 'Silindi' });
    },
  },
  {
    method: 'GET',
    path: '/api/files/delete/:id',
    public: true,
    handle: ({ state, params, query, service }) => {
      const drop = dropOf(state);
      const entry = drop.files.find((file) => file.id === params.id);
      if (!entry) return error(404, GONE);
      if (query.get('token') !== entry.deleteToken) return error(403, 'Silme anahtarı geçersiz');
      forget(drop, service, entry);
      return json(200, { message: 'Dosya silindi' });
    },
  },
  {
    method: 'GET',
    path: '/api/files/:id/info',
    public: true,
    handle: ({ state, params }) => {
      const entry = dropOf(state).files.find((file) => file.id === params.id);
      if (!entry) return error(404, GONE);
      return json(200, { fileName: entry.fileName, fileSize: entry.fileSize, contentType: entry.contentType, downloadCount: entry.downloadCount });
    },
  },
  // What the drop holds, with owners and delete tokens, for tests.
  { method: 'GET', path: '/__control/file-drop', handle: ({ state }) => json(200, dropOf(state).files) },
];
