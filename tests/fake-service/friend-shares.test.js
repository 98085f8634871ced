// @vitest-environment node
// The fake's friend shares: only with friends, the owner's access list, the receiver's hidden
// set, and what a share's flags allow inside a shared folder.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const AYSE = 'tok-ayse';
const MEHMET = 'tok-mehmet';

const fake = useFakeService({ sessions: [[AYSE, { id: 1, username: 'ayse' }], [MEHMET, { id: 2, username: 'mehmet' }]] });

async function call(token, method, path, body) {
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text && response.headers.get('content-type')?.includes('json') ? JSON.parse(text) : text };
}

async function upload(token, path, name, content) {
  const form = new FormData();
  form.append('file', new Blob([content], { type: 'text/plain' }), name);
  const response = await fetch(`${fake.service.url}/api${path}`, { method: 'POST', headers: { authorization: `Bearer ${token}` }, body: form });
  return { status: response.status, body: await response.json() };
}

// Ayşe's folder "Proje" with a file and a sub-folder "Alt" holding another, plus a loose file.
async function ayseTree() {
  const proje = (await call(AYSE, 'POST', '/storage/folders', { name: 'Proje' })).body;
  const alt = (await call(AYSE, 'POST', '/storage/folders', { name: 'Alt', parentId: proje.id })).body;
  await upload(AYSE, `/storage/upload?folderId=${proje.id}`, 'plan.txt', 'plan');
  await upload(AYSE, `/storage/upload?folderId=${alt.id}`, 'not.txt', 'not');
  await upload(AYSE, '/storage/upload', 'gizli.txt', 'gizli');
  const items = (await call(AYSE, 'GET', '/storage/items')).body.items;
  return { proje, alt, loose: items.find((item) => item.name === 'gizli.txt') };
}

async function shareFolder(folderId, flags) {
  await fake.control.befriend(1, 2);
  const created = await call(AYSE, 'POST', '/friend-shares', { itemType: 'folder', folderId, friendIds: [2], ...flags });
  expect(created.status).toBe(200);
  return created.body.shareIds[0];
}

describe('sharing with friends', () => {
  it('shares only with friends, once per friend, and shows the owner who has access', async () => {
    const { loose } = await ayseTree();
    const body = { itemType: 'file', fileId: loose.id, friendIds: [2], canView: true, canDownload: true, canAdd: true, canDelete: true };
    expect(await call(AYSE, 'POST', '/friend-shares', body)).toMatchObject({ status: 403, body: { success: false } });

    await fake.control.befriend(1, 2);
    expect((await call(AYSE, 'GET', '/friends')).body.friends).toMatchObject([{ friendId: 2, username: 'mehmet' }]);
    expect((await call(AYSE, 'POST', '/friend-shares', body)).body).toMatchObject({ success: true });
    expect((await call(AYSE, 'POST', '/friend-shares', body)).body.shareIds).toEqual([]);
    expect((await call(AYSE, 'GET', `/friend-shares/already-shared?itemType=file&fileId=${loose.id}`)).body.sharedFriendIds).toEqual([2]);

    const { accessList } = (await call(AYSE, 'GET', `/friend-shares/access/file/${loose.id}`)).body;
    // A file has nothing to add to or delete from, whatever was asked.
    expect(accessList).toMatchObject([{ username: 'mehmet', canView: true, canDownload: true, canAdd: false, canDelete: false }]);
    // Someone else's item is not theirs to share or inspect.
    expect((await call(MEHMET, 'GET', `/friend-shares/access/file/${loose.id}`)).status).toBe(404);

    const shareId = accessList[0].shareId;
    expect((await call(MEHMET, 'PUT', `/friend-shares/${shareId}/permissions`, { canDownload: false })).status).toBe(404);
    await call(AYSE, 'PUT', `/friend-shares/${shareId}/permissions`, { canView: true, canDownload: false, canAdd: false, canDelete: false });
    expect((await call(MEHMET, 'GET', '/friend-shares/shared-with-me')).body.shares).toMatchObject([
      { id: shareId, ownerUsername: 'ayse', itemType: 'file', itemName: 'gizli.txt', fileId: loose.fileId, fileSize: 5, canDownload: false },
    ]);
    expect((await call(AYSE, 'DELETE', `/friend-shares/${shareId}`)).status).toBe(200);
    expect((await call(MEHMET, 'GET', '/friend-shares/shared-with-me')).body.shares).toEqual([]);
  });

  it('hides a share from the receiver until restored, and drops shares of trashed items', async () => {
    const { proje } = await ayseTree();
    const shareId = await shareFolder(proje.id, { canView: true });
    const list = async (hidden) => (await call(MEHMET, 'GET', `/friend-shares/shared-with-me?includeHidden=${hidden}`)).body.shares.map((s) => s.id);

    expect((await call(AYSE, 'POST', `/friend-shares/${shareId}/hide`)).status).toBe(404);
    await call(MEHMET, 'POST', `/friend-shares/${shareId}/hide`);
    expect([await list(false), await list(true)]).toEqual([[], [shareId]]);
    await call(MEHMET, 'POST', `/friend-shares/${shareId}/unhide`);
    expect(await list(false)).toEqual([shareId]);

    await call(AYSE, 'DELETE', `/storage/folders/${proje.id}`);
    expect(await list(true)).toEqual([]);
    expect((await call(MEHMET, 'GET', `/friend-shares/${shareId}/contents`)).status).toBe(404);
  });

  it('lets the receiver browse a shared folder and nothing outside it', async () => {
    const { proje, alt, loose } = await ayseTree();
    const shareId = await shareFolder(proje.id, { canView: true, canDownload: true });
    const top = (await call(MEHMET, 'GET', `/friend-shares/${shareId}/contents`)).body.items;
    expect(top.map((item) => [item.type, item.name])).toEqual([['folder', 'Alt'], ['file', 'plan.txt']]);
    const inner = (await call(MEHMET, 'GET', `/friend-shares/${shareId}/contents?subFolderId=${alt.id}`)).body.items;
    expect(inner).toMatchObject([{ type: 'file', name: 'not.txt', size: 3 }]);
    expect((await call(MEHMET, 'GET', `/friend-shares/${shareId}/folders`)).body.folders).toEqual([{ id: alt.id, name: 'Alt', parentId: null }]);

    // The shared file previews for the receiver; Ayşe's other file does not.
    const shared = await fetch(`${fake.service.url}/api/storage/preview/${inner[0].fileId}?token=${MEHMET}`);
    expect([shared.status, await shared.text()]).toEqual([200, 'not']);
    expect((await call(MEHMET, 'GET', `/storage/view/${loose.fileId}`)).status).toBe(404);
    // The same holds for downloads: the shared file comes down, the other one does not.
    expect((await call(MEHMET, 'GET', `/storage/download/${inner[0].fileId}`)).body).toBe('not');
    expect((await call(MEHMET, 'GET', `/storage/download/${loose.fileId}`)).status).toBe(404);

    // A folder outside the share cannot be named as a sub-folder.
    const other = (await call(AYSE, 'POST', '/storage/folders', { name: 'Başka' })).body;
    expect((await call(MEHMET, 'GET', `/friend-shares/${shareId}/contents?subFolderId=${other.id}`)).status).toBe(404);
  });

  it.each([
    ['without the add and delete flags', { canView: true }, 403],
    ['with them', { canView: true, canAdd: true, canDelete: true }, 200],
  ])('adds and deletes inside a shared folder only %s', async (_, flags, status) => {
    const { proje, alt } = await ayseTree();
    const shareId = await shareFolder(proje.id, flags);
    const added = await upload(MEHMET, `/friend-shares/${shareId}/upload?subFolderId=${alt.id}`, 'yeni.txt', 'yeni');
    expect(added.status).toBe(status);
    // What a friend put into her folder is Ayşe's to download.
    if (status === 200) expect((await call(AYSE, 'GET', `/storage/download/${added.body.fileId}`)).body).toBe('yeni');
    expect((await call(MEHMET, 'POST', `/friend-shares/${shareId}/folders`, { folderName: 'Ek', parentFolderId: null })).status).toBe(status);
    const plan = (await call(MEHMET, 'GET', `/friend-shares/${shareId}/contents`)).body.items.find((item) => item.name === 'plan.txt');
    expect((await call(MEHMET, 'DELETE', `/friend-shares/${shareId}/files/${plan.id}`)).status).toBe(status);
    expect((await call(MEHMET, 'DELETE', `/friend-shares/${shareId}/folders/${alt.id}`)).status).toBe(status);

    const ayseSees = async (folderId) => (await call(AYSE, 'GET', `/storage/items?folderId=${folderId}`)).body.items?.map((item) => item.name);
    if (status === 200) {
      expect(await ayseSees(proje.id)).toEqual(['Ek']);
      expect((await call(AYSE, 'GET', '/storage/trash')).body.items.map((item) => item.name).sort()).toEqual(['Alt', 'plan.txt']);
      // The shared folder itself stays the owner's.
      expect((await call(MEHMET, 'DELETE', `/friend-shares/${shareId}/folders/${proje.id}`)).status).toBe(404);
    } else {
      expect(await ayseSees(proje.id)).toEqual(['Alt', 'plan.txt']);
      expect(await ayseSees(alt.id)).toEqual(['not.txt']);
    }
  });
});
