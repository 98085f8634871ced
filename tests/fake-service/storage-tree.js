// Each user's storage as the fake keeps it: folders and files, each either live or in the trash
// (deletedAt set), and a quota. Trashed files still take space until they are purged; the
// folder and file counts show only live entries. The bytes of each file are a blob of the
// service (served by the download routes under the file's fileId).

export const QUOTA_BYTES = 1024 * 1024 * 1024;

/** The storage of `user` in `state`, made empty on first use. */
export function treeOf(state, user) {
  state.storageTrees ??= {};
  const key = String(user.id);
  state.storageTrees[key] ??= { folders: [], files: [], nextId: 1 };
  return state.storageTrees[key];
}

const now = () => new Date().toISOString();

export function liveFolder(tree, id) {
  return tree.folders.find((folder) => folder.id === id && !folder.deletedAt) ?? null;
}

/** Whether `folder` or one of its ancestors is in the trash. */
export function inTrash(tree, folderId) {
  for (let id = folderId; id !== null; ) {
    const folder = tree.folders.find((entry) => entry.id === id);
    if (!folder) return true;
    if (folder.deletedAt) return true;
    id = folder.parentId;
  }
  return false;
}

export function addFolder(tree, name, parentId) {
  const folder = { id: tree.nextId++, name, parentId, createdAt: now(), deletedAt: null };
  tree.folders.push(folder);
  return folder;
}

/** Records a stored blob as a file of the folder (null: the root). */
export function addFile(tree, { fileId, name, size, contentType }, folderId) {
  const file = { id: tree.nextId++, fileId: String(fileId), name, size, contentType, folderId, createdAt: now(), deletedAt: null };
  tree.files.push(file);
  return file;
}

/** Everything below `folderId`, folders and files, at any depth. */
export function descendants(tree, folderId) {
  const folders = [];
  const pending = [folderId];
  while (pending.length > 0) {
    const id = pending.pop();
    for (const folder of tree.folders) {
      if (folder.parentId === id) {
        folders.push(folder);
        pending.push(folder.id);
      }
    }
  }
  const ids = new Set([folderId, ...folders.map((folder) => folder.id)]);
  return { folders, files: tree.files.filter((file) => ids.has(file.folderId)) };
}

export function quotaOf(tree) {
  const visibleFiles = tree.files.filter((file) => !file.deletedAt && (file.folderId === null || !inTrash(tree, file.folderId)));
  const visibleFolders = tree.folders.filter((folder) => !inTrash(tree, folder.id));
  const usedBytes = tree.files.reduce((sum, file) => sum + file.size, 0);
  return {
    usedBytes,
    totalBytes: QUOTA_BYTES,
    usedPercentage: Math.round((usedBytes / QUOTA_BYTES) * 10000) / 100,
    folderCount: visibleFolders.length,
    fileCount: visibleFiles.length,
  };
}
