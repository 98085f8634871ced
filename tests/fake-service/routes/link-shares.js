// Link shares of storage files: made by the owner (optionally with a password and an expiry),
// read by anyone. A password-protected share gives its bytes only with the download token that
// the right password earns. The download lives at the service origin (/share/<code>/download),
// as the links the service hands out point there.
import { randomBytes } from 'node:crypto';
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';
import { inTrash, treeOf } from '../storage-tree.js';

const GONE = 'Paylaşım bulunamadı';

function sharesOf(state) {
  state.linkShares ??= {};
  return state.linkShares;
}

// The share of `code` whose file is still live, with that file; null otherwise.
function liveShare(state, code) {
  const share = Object.hasOwn(sharesOf(state), code) ? sharesOf(state)[code] : null;
  if (!share || (share.expiresAt && Date.parse(share.expiresAt) <= Date.now())) return null;
  const tree = treeOf(state, { id: share.ownerId });
  const file = tree.files.find((entry) => entry.id === share.fileItemId && !entry.deletedAt && (entry.folderId === null || !inTrash(tree, entry.folderId)));
  return file ? { share, file } : null;
}

export default [
  {
    method: 'POST',
    path: '/api/storage/files/:id/share',
    handle: ({ state, user, params, body, service }) => {
      const tree = treeOf(state, user);
      const file = tree.files.find((entry) => entry.id === Number(params.id) && !entry.deletedAt);
      if (!file) return error(404, 'Dosya bulunamadı');
      const code = randomBytes(6).toString('hex');
      sharesOf(state)[code] = {
        code,
        ownerId: user.id,
        fileItemId: file.id,
        password: typeof body?.password === 'string' && body.password !== '' ? body.password : null,
        expiresAt: body?.expiresAt ?? null,
        tokens: [],
        downloads: 0,
      };
      return json(200, { share: { code, url: `${service.url}/share/${code}` } });
    },
  },
  {
    method: 'GET',
    path: '/api/share/:code/info',
    public: true,
    handle: ({ state, params }) => {
      const found = liveShare(state, params.code);
      if (!found) return error(404, GONE);
      const { share, file } = found;
      return json(200, { fileName: file.name, fileSize: file.size, contentType: file.contentType, hasPassword: share.password !== null, downloadCount: share.downloads });
    },
  },
  {
    method: 'POST',
    path: '/api/share/:code/verify',
    public: true,
    handle: ({ state, params, body }) => {
      const found = liveShare(state, params.code);
      if (!found) return error(404, GONE);
      if (found.share.password === null || body?.password !== found.share.password) return error(401, 'Şifre yanlış');
      const token = randomBytes(12).toString('hex');
      found.share.tokens.push(token);
      return json(200, { token });
    },
  },
  {
    method: 'GET',
    path: '/share/:code/download',
    handle: ({ state, params, query, request, service }) => {
      const found = liveShare(state, params.code);
      if (!found) return error(404, GONE);
      const { share, file } = found;
      if (share.password !== null && !share.tokens.includes(query.get('token') ?? '')) return error(403, 'Şifre gerekli');
      const blob = service.blobs.get(file.fileId);
      if (!blob) return error(404, GONE);
      share.downloads++;
      return rangeReply(request.headers.range, { ...blob, fileName: file.name });
    },
  },
];
