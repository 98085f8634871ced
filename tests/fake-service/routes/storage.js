// The user's storage tree: listings, folders, renames, the trash and the quota, file views and
// previews with Range (a preview takes the token from its query, as media elements send no
// headers). Uploads into it arrive through routes/uploads.js (POST /api/storage/upload?folderId=).
import { sharedFileFor } from '../friend-share-store.js';
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';
import { addFolder, descendants, inTrash, liveFolder, quotaOf, treeOf } from '../storage-tree.js';
import { watchPartyFileOwner } from './watchparty.js';

const FOLDER_MISSING = 'Klasör bulunamadı';
const FILE_MISSING = 'Dosya bulunamadı';

function folderIdOf(value) {
  if (value === null || value === undefined || value === '') return null;
  const id = Number(value);
  return Number.isInteger(id) ? id : NaN;
}

function fileItem(file) {
  return { type: 'file', id: file.id, name: file.name, fileId: file.fileId, size: file.size, contentType: file.contentType, createdAt: file.createdAt };
}

function liveFile(tree, fileId) {
  return tree.files.find((file) => file.fileId === fileId && !file.deletedAt && (file.folderId === null || !inTrash(tree, file.folderId))) ?? null;
}

function validName(name) {
  return typeof name === 'string' && name.trim() !== '' && !/[\\/]/.test(name);
}

// The user's own file, else one that a friend's share lets them view.
function serveFile({ request, params, service, state, user }) {
  const file = liveFile(treeOf(state, user), params.fileId) ?? sharedFileFor(state, user, params.fileId);
  const blob = file && service.blobs.get(file.fileId);
  return blob ? rangeReply(request.headers.range, { ...blob, fileName: null }) : error(404, FILE_MISSING);
}

export default [
  {
    method: 'GET',
    path: '/api/storage/items',
    handle: ({ state, user, query }) => {
      const tree = treeOf(state, user);
      const folderId = folderIdOf(query.get('folderId'));
      if (Number.isNaN(folderId) || (folderId !== null && (!liveFolder(tree, folderId) || inTrash(tree, folderId)))) return error(404, FOLDER_MISSING);
      const breadcrumb = [];
      for (let id = folderId; id !== null; ) {
        const folder = liveFolder(tree, id);
        breadcrumb.unshift({ id: folder.id, name: folder.name });
        id = folder.parentId;
      }
      const folders = tree.folders
        .filter((folder) => folder.parentId === folderId && !folder.deletedAt)
        .map((folder) => ({ type: 'folder', id: folder.id, name: folder.name, createdAt: folder.createdAt }));
      const files = tree.files.filter((file) => file.folderId === folderId && !file.deletedAt).map(fileItem);
      return json(200, { items: [...folders, ...files], breadcrumb });
    },
  },
  {
    method: 'GET',
    path: '/api/storage/folders/all',
    handle: ({ state, user }) => {
      const tree = treeOf(state, user);
      return json(
        200,
        tree.folders.filter((folder) => !inTrash(tree, folder.id)).map(({ id, name, parentId, createdAt }) => ({ id, name, parentId, createdAt })),
      );
    },
  },
  {
    method: 'POST',
    path: '/api/storage/folders',
    handle: ({ state, user, body }) => {
      const tree = treeOf(state, user);
      if (!validName(body?.name)) return error(400, 'Geçersiz klasör adı');
      const parentId = folderIdOf(body.parentId);
      if (parentId !== null && (Number.isNaN(parentId) || inTrash(tree, parentId))) return error(404, FOLDER_MISSING);
      const folder = addFolder(tree, body.name.trim(), parentId);
      return json(200, { id: folder.id, name: folder.name, parentId, createdAt: folder.createdAt });
    },
  },
  {
    method: 'PUT',
    path: '/api/storage/folders/:id/rename',
    handle: ({ state, user, params, body }) => {
      const tree = treeOf(state, user);
      const folder = liveFolder(tree, Number(params.id));
      if (!folder) return error(404, FOLDER_MISSING);
      if (!validName(body?.newName)) return error(400, 'Geçersiz ad');
      folder.name = body.newName.trim();
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/storage/folders/:id',
    handle: ({ state, user, params }) => {
      const folder = liveFolder(treeOf(state, user), Number(params.id));
      if (!folder) return error(404, FOLDER_MISSING);
      folder.deletedAt = new Date().toISOString();
      return json(200, { success: true });
    },
  },
  {
    method: 'PUT',
    path: '/api/storage/files/:fileId/rename',
    handle: ({ state, user, params, body }) => {
      const file = liveFile(treeOf(state, user), params.fileId);
      if (!file) return error(404, FILE_MISSING);
      if (!validName(body?.newName)) return error(400, 'Geçersiz ad');
      file.name = body.newName.trim();
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/storage/files/:fileId',
    handle: ({ state, user, params }) => {
      const file = liveFile(treeOf(state, user), params.fileId);
      if (!file) return error(404, FILE_MISSING);
      file.deletedAt = new Date().toISOString();
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/storage/quota',
    handle: ({ state, user }) => json(200, quotaOf(treeOf(state, user))),
  },
  {
    method: 'GET',
    path: '/api/storage/trash',
    handle: ({ state, user }) => {
      const tree = treeOf(state, user);
      const folders = tree.folders.filter((folder) => folder.deletedAt).map((folder) => ({ type: 'folder', id: folder.id, name: folder.name, deletedAt: folder.deletedAt }));
      const files = tree.files.filter((file) => file.deletedAt).map((file) => ({ type: 'file', id: file.id, name: file.name, deletedAt: file.deletedAt }));
      return json(200, { items: [...folders, ...files] });
    },
  },
  {
    method: 'POST',
    path: '/api/storage/trash/restore',
    handle: ({ state, user, body }) => {
      const tree = treeOf(state, user);
      const list = body?.type === 'folder' ? tree.folders : body?.type === 'file' ? tree.files : null;
      const entry = list?.find((item) => item.id === Number(body.id) && item.deletedAt);
      if (!entry) return error(404, 'Çöpte bulunamadı');
      entry.deletedAt = null;
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/storage/trash/:type/:id',
    handle: ({ state, user, params, service }) => {
      const tree = treeOf(state, user);
      const id = Number(params.id);
      if (params.type === 'file') {
        const file = tree.files.find((item) => item.id === id && item.deletedAt);
        if (!file) return error(404, 'Çöpte bulunamadı');
        tree.files = tree.files.filter((item) => item !== file);
        service.blobs.delete(file.fileId);
        return json(200, { success: true });
      }
      const folder = params.type === 'folder' ? tree.folders.find((item) => item.id === id && item.deletedAt) : null;
      if (!folder) return error(404, 'Çöpte bulunamadı');
      const below = descendants(tree, id);
      const gone = new Set([folder, ...below.folders]);
      tree.folders = tree.folders.filter((item) => !gone.has(item));
      tree.files = tree.files.filter((item) => !below.files.includes(item));
      for (const file of below.files) service.blobs.delete(file.fileId);
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/storage/view/:fileId',
    handle: (context) => serveFile(context),
  },
  {
    // Media elements send no headers: the token comes in the query and is checked here.
    method: 'GET',
    path: '/api/storage/preview/:fileId',
    public: true,
    handle: ({ state, service, query, ...context }) => {
      const user = service.userOf(query.get('token')) ?? watchPartyFileOwner(state, query.get('wpToken'), context.params.fileId);
      if (!user) return error(401, 'Oturum açmanız gerekiyor');
      return serveFile({ ...context, service, state, user });
    },
  },
];
