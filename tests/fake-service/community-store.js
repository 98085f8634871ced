// The community feed and app store of the fake: shared by every user, created on first use (a
// reset of the fake starts them empty). Files arrive as multipart uploads (received-uploads.js)
// and are kept as the fake's blobs, so their downloads serve the exact bytes.
import { receiveUpload } from './received-uploads.js';
import { error } from './reply.js';

export function feedOf(state) {
  state.communityFeed ??= { nextId: 1, scripts: [], comments: [] };
  return state.communityFeed;
}

export function storeOf(state) {
  state.communityApps ??= { nextId: 1, apps: [], versions: [], files: [], media: [], comments: [] };
  return state.communityApps;
}

export function stamp() {
  return new Date().toISOString();
}

/**
 * Reads a multipart form that may carry only the listed text fields and at most one file, in the
 * part "file" (required unless `fileOptional`). Answers { fields, file } or { reply } refusing it.
 */
export function readForm(context, allowed, { fileOptional = false } = {}) {
  const { upload, reply } = receiveUpload(context);
  if (reply) return { reply };
  const fields = {};
  for (const [name, value] of upload.fields) {
    if (!allowed.includes(name)) return { reply: error(400, `Beklenmeyen form alanı: ${name}`) };
    fields[name] = value;
  }
  if (upload.files.some((file) => file.field !== 'file')) return { reply: error(400, 'Beklenmeyen dosya alanı') };
  if (upload.files.length > 1) return { reply: error(400, 'Tek dosya bekleniyor') };
  if (!upload.files.length && !fileOptional) return { reply: error(400, 'Dosya yok') };
  return { fields, file: upload.files[0] ?? null };
}

/** Pages of `list`: { items, total, totalPages } for a 1-based `page`. */
export function paged(list, query, defaultSize = 20) {
  const size = Math.min(100, Math.max(1, Number(query.get('pageSize')) || defaultSize));
  const page = Math.max(1, Number(query.get('page')) || 1);
  return {
    items: list.slice((page - 1) * size, page * size),
    total: list.length,
    totalPages: Math.max(1, Math.ceil(list.length / size)),
  };
}

export const isOwner = (record, user) => Boolean(user) && String(record.userId) === String(user.id);

export function includesText(values, search) {
  const needle = (search ?? '').trim().toLocaleLowerCase('tr');
  return !needle || values.some((value) => (value ?? '').toLocaleLowerCase('tr').includes(needle));
}
