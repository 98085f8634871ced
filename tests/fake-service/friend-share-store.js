// Shares of storage items with friends: {id, ownerId, targetUserId, itemType ("file" |
// "folder"), itemId (the row id of the file or folder in the owner's tree), canView,
// canDownload, canAdd, canDelete, syncMode, hidden (by the receiver), createdAt}, kept in
// `state.shares`. A share lives while its item is live in the owner's tree; what the receiver
// may do inside a shared folder follows the share's flags.
import { error } from './reply.js';
import { addFile, inTrash, liveFolder, treeOf } from './storage-tree.js';

export function sharesOf(state) {
  state.shares ??= [];
  return state.shares;
}

/** The live file row `id` of `tree`, or null. */
export function liveFileRow(tree, id) {
  const file = tree.files.find((entry) => entry.id === id && !entry.deletedAt);
  return file && (file.folderId === null || !inTrash(tree, file.folderId)) ? file : null;
}

export function liveFolderRow(tree, id) {
  return liveFolder(tree, id) && !inTrash(tree, id) ? liveFolder(tree, id) : null;
}

/** The item a share points at in its owner's tree, or null when it is gone. */
export function itemOf(state, share) {
  const tree = treeOf(state, { id: share.ownerId });
  return share.itemType === 'folder' ? liveFolderRow(tree, share.itemId) : liveFileRow(tree, share.itemId);
}

/** Whether folder `folderId` of `tree` is `rootId` or lies below it. */
export function within(tree, folderId, rootId) {
  for (let id = folderId; id !== null; ) {
    if (id === rootId) return true;
    const folder = tree.folders.find((entry) => entry.id === id);
    if (!folder) return false;
    id = folder.parentId;
  }
  return false;
}

/**
 * The live folder share `shareId` made to `user` and the owner's tree, with the folder the
 * request names (`subFolderId`; the shared folder itself without one), or {reply} refusing it.
 */
export function openFolderShare(state, user, shareId, subFolderId, permission) {
  const share = sharesOf(state).find((entry) => entry.id === Number(shareId) && entry.targetUserId === user.id);
  if (!share || share.itemType !== 'folder' || !itemOf(state, share)) return { reply: error(404, 'Paylaşım bulunamadı') };
  if (!share[permission]) return { reply: error(403, 'Bu işlem için izniniz yok') };
  const tree = treeOf(state, { id: share.ownerId });
  const raw = subFolderId === null || subFolderId === undefined || subFolderId === '' ? null : Number(subFolderId);
  const folderId = raw === null ? share.itemId : raw;
  if (!Number.isInteger(folderId) || !liveFolderRow(tree, folderId) || !within(tree, folderId, share.itemId)) {
    return { reply: error(404, 'Klasör bulunamadı') };
  }
  return { share, tree, folderId };
}

/** The live file with blob `fileId` that a share made to `user` lets them view, or null. */
export function sharedFileFor(state, user, fileId) {
  for (const share of sharesOf(state)) {
    if (share.targetUserId !== user.id || !share.canView || !itemOf(state, share)) continue;
    const tree = treeOf(state, { id: share.ownerId });
    const file = tree.files.find((entry) => entry.fileId === fileId && liveFileRow(tree, entry.id));
    if (!file) continue;
    if (share.itemType === 'file' ? file.id === share.itemId : file.folderId !== null && within(tree, file.folderId, share.itemId)) return file;
  }
  return null;
}

/** Upload hook of POST /api/friend-shares/<shareId>/upload?subFolderId=: needs the add flag. */
export function intoShare({ state, user, params, query }, file) {
  const opened = openFolderShare(state, user, params.shareId, query.get('subFolderId'), 'canAdd');
  if (opened.reply) return opened.reply;
  addFile(opened.tree, { fileId: file.fileId, name: file.fileName, size: file.size, contentType: file.contentType }, opened.folderId);
  return null;
}
