// Storage items shared with friends. The owner shares a file or folder with friends (only
// friends, see friendships.js), reads and changes who has access; the receiver lists the shares
// made to them (hidden ones only when asked for), hides and restores them, and inside a shared
// folder browses, adds and deletes as the share's flags allow. Uploads into a share arrive
// through routes/uploads.js.
import { areFriends, userRecord } from '../friendships.js';
import { itemOf, liveFileRow, liveFolderRow, openFolderShare, sharesOf, within } from '../friend-share-store.js';
import { error, json } from '../reply.js';
import { addFolder, descendants, treeOf } from '../storage-tree.js';

const FLAGS = ['canView', 'canDownload', 'canAdd', 'canDelete'];
const NOT_FOUND = 'Paylaşım bulunamadı';

function itemKey(type, id) {
  const itemId = Number(id);
  return (type === 'file' || type === 'folder') && Number.isInteger(itemId) ? { itemType: type, itemId } : null;
}

function ownItem(state, user, key) {
  const tree = treeOf(state, user);
  return key && (key.itemType === 'folder' ? liveFolderRow(tree, key.itemId) : liveFileRow(tree, key.itemId));
}

function sharesOfItem(state, user, key) {
  return sharesOf(state).filter((share) => share.ownerId === user.id && share.itemType === key.itemType && share.itemId === key.itemId);
}

function ownedShare(state, user, id) {
  return sharesOf(state).find((share) => share.id === Number(id) && share.ownerId === user.id) ?? null;
}

function receivedShare(state, user, id) {
  return sharesOf(state).find((share) => share.id === Number(id) && share.targetUserId === user.id && itemOf(state, share)) ?? null;
}

function incoming(state, service, share) {
  const item = itemOf(state, share);
  const owner = userRecord(service, share.ownerId);
  const file = share.itemType === 'file' ? item : null;
  return {
    id: share.id,
    ownerId: share.ownerId,
    ownerUsername: owner?.username ?? '',
    ownerBadge: owner?.badge ?? 'none',
    itemType: share.itemType,
    itemName: item.name,
    fileId: file?.fileId ?? null,
    fileSize: file?.size ?? 0,
    contentType: file?.contentType ?? null,
    canView: share.canView,
    canDownload: share.canDownload,
    canAdd: share.canAdd,
    canDelete: share.canDelete,
    isHidden: share.hidden,
    createdAt: share.createdAt,
  };
}

function validName(name) {
  return typeof name === 'string' && name.trim() !== '' && !/[\\/]/.test(name);
}

export default [
  {
    method: 'POST',
    path: '/api/friend-shares',
    handle: ({ state, user, body }) => {
      const key = itemKey(body?.itemType, body?.itemType === 'folder' ? body?.folderId : body?.fileId);
      if (!ownItem(state, user, key)) return json(404, { success: false, error: 'Öğe bulunamadı' });
      const friendIds = Array.isArray(body.friendIds) ? [...new Set(body.friendIds.map(Number))] : [];
      if (friendIds.length === 0) return json(400, { success: false, error: 'En az bir arkadaş seç' });
      if (friendIds.some((id) => !areFriends(state, user.id, id))) return json(403, { success: false, error: 'Sadece arkadaşlarınla paylaşabilirsin' });
      if (body.syncMode !== undefined && body.syncMode !== 'ro' && body.syncMode !== 'rw') return json(400, { success: false, error: 'Geçersiz senkron modu' });
      const existing = new Set(sharesOfItem(state, user, key).map((share) => share.targetUserId));
      const shares = sharesOf(state);
      const folder = key.itemType === 'folder';
      const created = [];
      for (const targetUserId of friendIds.filter((id) => !existing.has(id))) {
        const share = {
          id: shares.reduce((max, entry) => Math.max(max, entry.id), 0) + 1,
          ownerId: user.id,
          targetUserId,
          ...key,
          canView: body.canView !== false,
          canDownload: Boolean(body.canDownload),
          // A file has nothing to add to or delete from.
          canAdd: folder && Boolean(body.canAdd),
          canDelete: folder && Boolean(body.canDelete),
          syncMode: body.syncMode ?? null,
          hidden: false,
          createdAt: new Date().toISOString(),
        };
        shares.push(share);
        created.push(share.id);
      }
      return json(200, { success: true, shareIds: created });
    },
  },
  {
    method: 'GET',
    path: '/api/friend-shares/already-shared',
    handle: ({ state, user, query }) => {
      const type = query.get('itemType');
      const key = itemKey(type, query.get(type === 'folder' ? 'folderId' : 'fileId'));
      if (!ownItem(state, user, key)) return error(404, 'Öğe bulunamadı');
      return json(200, { sharedFriendIds: sharesOfItem(state, user, key).map((share) => share.targetUserId) });
    },
  },
  {
    method: 'GET',
    path: '/api/friend-shares/access/:type/:id',
    handle: ({ state, service, user, params }) => {
      const key = itemKey(params.type, params.id);
      if (!ownItem(state, user, key)) return error(404, 'Öğe bulunamadı');
      const accessList = sharesOfItem(state, user, key).map((share) => ({
        shareId: share.id,
        userId: share.targetUserId,
        username: userRecord(service, share.targetUserId)?.username ?? '',
        ...Object.fromEntries(FLAGS.map((flag) => [flag, share[flag]])),
      }));
      return json(200, { accessList });
    },
  },
  {
    method: 'PUT',
    path: '/api/friend-shares/:shareId/permissions',
    handle: ({ state, user, params, body }) => {
      const share = ownedShare(state, user, params.shareId);
      if (!share) return error(404, NOT_FOUND);
      for (const flag of FLAGS) {
        if (typeof body?.[flag] === 'boolean') share[flag] = body[flag];
      }
      if (share.itemType === 'file') share.canAdd = share.canDelete = false;
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/friend-shares/:shareId',
    handle: ({ state, user, params }) => {
      const share = ownedShare(state, user, params.shareId);
      if (!share) return error(404, NOT_FOUND);
      state.shares = sharesOf(state).filter((entry) => entry !== share);
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/friend-shares/shared-with-me',
    handle: ({ state, service, user, query }) => {
      const includeHidden = query.get('includeHidden') === 'true';
      const shares = sharesOf(state)
        .filter((share) => share.targetUserId === user.id && (includeHidden || !share.hidden) && itemOf(state, share))
        .map((share) => incoming(state, service, share));
      return json(200, { shares });
    },
  },
  {
    method: 'POST',
    path: '/api/friend-shares/:shareId/hide',
    handle: ({ state, user, params }) => {
      const share = receivedShare(state, user, params.shareId);
      if (!share) return error(404, NOT_FOUND);
      share.hidden = true;
      return json(200, { success: true });
    },
  },
  {
    method: 'POST',
    path: '/api/friend-shares/:shareId/unhide',
    handle: ({ state, user, params }) => {
      const share = receivedShare(state, user, params.shareId);
      if (!share) return error(404, NOT_FOUND);
      share.hidden = false;
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/friend-shares/:shareId/contents',
    handle: ({ state, user, params, query }) => {
      const opened = openFolderShare(state, user, params.shareId, query.get('subFolderId'), 'canView');
      if (opened.reply) return opened.reply;
      const { tree, folderId } = opened;
      const folders = tree.folders
        .filter((folder) => folder.parentId === folderId && liveFolderRow(tree, folder.id))
        .map((folder) => ({ type: 'folder', id: folder.id, name: folder.name, fileId: null, size: 0, contentType: null }));
      const files = tree.files
        .filter((file) => file.folderId === folderId && !file.deletedAt)
        .map((file) => ({ type: 'file', id: file.id, name: file.name, fileId: file.fileId, size: file.size, contentType: file.contentType }));
      return json(200, { items: [...folders, ...files] });
    },
  },
  {
    method: 'GET',
    path: '/api/friend-shares/:shareId/folders',
    handle: ({ state, user, params }) => {
      const opened = openFolderShare(state, user, params.shareId, null, 'canView');
      if (opened.reply) return opened.reply;
      const { share, tree } = opened;
      const folders = descendants(tree, share.itemId)
        .folders.filter((folder) => liveFolderRow(tree, folder.id))
        .map((folder) => ({ id: folder.id, name: folder.name, parentId: folder.parentId === share.itemId ? null : folder.parentId }));
      return json(200, { folders });
    },
  },
  {
    method: 'POST',
    path: '/api/friend-shares/:shareId/folders',
    handle: ({ state, user, params, body }) => {
      const opened = openFolderShare(state, user, params.shareId, body?.parentFolderId, 'canAdd');
      if (opened.reply) return opened.reply;
      if (!validName(body?.folderName)) return error(400, 'Geçersiz klasör adı');
      const folder = addFolder(opened.tree, body.folderName.trim(), opened.folderId);
      return json(200, { success: true, id: folder.id, name: folder.name });
    },
  },
  {
    method: 'DELETE',
    path: '/api/friend-shares/:shareId/files/:id',
    handle: ({ state, user, params }) => {
      const opened = openFolderShare(state, user, params.shareId, null, 'canDelete');
      if (opened.reply) return opened.reply;
      const { share, tree } = opened;
      const file = liveFileRow(tree, Number(params.id));
      if (!file || file.folderId === null || !within(tree, file.folderId, share.itemId)) return error(404, 'Dosya bulunamadı');
      file.deletedAt = new Date().toISOString();
      return json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/friend-shares/:shareId/folders/:id',
    handle: ({ state, user, params }) => {
      const opened = openFolderShare(state, user, params.shareId, null, 'canDelete');
      if (opened.reply) return opened.reply;
      const { share, tree } = opened;
      const id = Number(params.id);
      // The shared folder itself is not the receiver's to delete.
      if (id === share.itemId || !liveFolderRow(tree, id) || !within(tree, id, share.itemId)) return error(404, 'Klasör bulunamadı');
      liveFolderRow(tree, id).deletedAt = new Date().toISOString();
      return json(200, { success: true });
    },
  },
];
