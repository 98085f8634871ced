// @vitest-environment node
// The fake's storage tree: folders, uploads into them, the trash and the quota, views and previews.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const auth = { authorization: 'Bearer tok' };

const fake = useFakeService({ sessions: [['tok'], ['tok-other', { id: 77, username: 'baskasi' }]] });

async function call(method, path, body) {
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: { ...auth, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined };
}

async function upload(name, content, folderId) {
  const form = new FormData();
  form.append('file', new Blob([content], { type: 'text/plain' }), name);
  const query = folderId === undefined ? '' : `?folderId=${folderId}`;
  const response = await fetch(`${fake.service.url}/api/storage/upload${query}`, { method: 'POST', headers: auth, body: form });
  return { status: response.status, body: await response.json() };
}

describe('storage tree', () => {
  it('lists folders and uploads per folder with the breadcrumb', async () => {
    const { body: docs } = await call('POST', '/storage/folders', { name: 'Belgeler' });
    const { body: inner } = await call('POST', '/storage/folders', { name: 'İç', parentId: docs.id });
    expect((await upload('a.txt', 'merhaba', inner.id)).status).toBe(200);
    expect((await upload('kök.txt', 'x')).status).toBe(200);
    expect((await upload('b.txt', 'y', 999)).status).toBe(404);

    const listing = await call('GET', `/storage/items?folderId=${inner.id}`);
    expect(listing.body.breadcrumb).toEqual([{ id: docs.id, name: 'Belgeler' }, { id: inner.id, name: 'İç' }]);
    expect(listing.body.items).toMatchObject([{ type: 'file', name: 'a.txt', size: 7, contentType: 'text/plain' }]);
    const root = await call('GET', '/storage/items');
    expect(root.body.items.map((item) => item.name)).toEqual(['Belgeler', 'kök.txt']);
    expect((await call('GET', '/storage/folders/all')).body.map((folder) => folder.parentId)).toEqual([null, docs.id]);

    // The other user sees none of it.
    await fake.control.signIn('other', { id: 2, username: 'ali' });
    const theirs = await fetch(`${fake.service.url}/api/storage/items`, { headers: { authorization: 'Bearer other' } });
    expect((await theirs.json()).items).toEqual([]);
  });

  it('trash: delete hides, restore brings back the counts, purge frees the space', async () => {
    const { body: folder } = await call('POST', '/storage/folders', { name: 'F' });
    const { body: file } = await upload('a.txt', '12345', folder.id);
    await call('PUT', `/storage/files/${file.fileId}/rename`, { newName: 'b.txt' });
    expect((await call('GET', '/storage/quota')).body).toMatchObject({ usedBytes: 5, folderCount: 1, fileCount: 1 });

    expect((await call('DELETE', `/storage/folders/${folder.id}`)).status).toBe(200);
    expect((await call('GET', '/storage/quota')).body).toMatchObject({ usedBytes: 5, folderCount: 0, fileCount: 0 });
    expect((await call('GET', '/storage/trash')).body.items).toMatchObject([{ type: 'folder', id: folder.id, name: 'F' }]);
    expect((await call('GET', `/storage/items?folderId=${folder.id}`)).status).toBe(404);

    await call('POST', '/storage/trash/restore', { type: 'folder', id: folder.id });
    expect((await call('GET', '/storage/quota')).body).toMatchObject({ usedBytes: 5, folderCount: 1, fileCount: 1 });
    expect((await call('GET', `/storage/items?folderId=${folder.id}`)).body.items[0].name).toBe('b.txt');

    await call('DELETE', `/storage/folders/${folder.id}`);
    expect((await call('DELETE', `/storage/trash/folder/${folder.id}`)).status).toBe(200);
    expect((await call('GET', '/storage/quota')).body).toMatchObject({ usedBytes: 0, folderCount: 0, fileCount: 0 });
    expect((await call('GET', '/storage/trash')).body.items).toEqual([]);
    expect((await fetch(`${fake.service.url}/api/storage/download/${file.fileId}`, { headers: auth })).status).toBe(404);
  });

  it("gives a user's upload to nobody else, while a test's blob is anybody's", async () => {
    const { body: file } = await upload('gizli.txt', 'secret of A');
    const download = (fileId, token) => fetch(`${fake.service.url}/api/storage/download/${fileId}`, { headers: { authorization: `Bearer ${token}` } });
    const own = await download(file.fileId, 'tok');
    expect([own.status, await own.text()]).toEqual([200, 'secret of A']);
    expect((await download(file.fileId, 'tok-other')).status).toBe(404);
    for (const path of [`/api/storage/view/${file.fileId}`, `/api/storage/preview/${file.fileId}?token=tok-other`]) {
      expect((await fetch(`${fake.service.url}${path}`, { headers: { authorization: 'Bearer tok-other' } })).status).toBe(404);
    }

    await fetch(`${fake.service.url}/__control/blobs/fixture`, { method: 'PUT', body: 'for all' });
    expect((await download('fixture', 'tok-other')).status).toBe(200);
  });

  it('view needs the session; preview takes the token from its query; both honour Range and 416', async () => {
    const { body: file } = await upload('a.txt', '0123456789');
    const view = await fetch(`${fake.service.url}/api/storage/view/${file.fileId}`, { headers: { ...auth, range: 'bytes=2-4' } });
    expect([view.status, view.headers.get('content-range'), await view.text()]).toEqual([206, 'bytes 2-4/10', '234']);
    expect((await fetch(`${fake.service.url}/api/storage/view/${file.fileId}`)).status).toBe(401);

    const preview = `${fake.service.url}/api/storage/preview/${file.fileId}`;
    expect((await fetch(`${preview}?token=tok`)).status).toBe(200);
    expect((await fetch(`${preview}?token=wrong`)).status).toBe(401);
    const past = await fetch(`${preview}?token=tok`, { headers: { range: 'bytes=10-' } });
    expect([past.status, past.headers.get('content-range')]).toEqual([416, 'bytes */10']);
  });
});

describe('link shares', () => {
  it('a password share gives its bytes only with the token of the right password', async () => {
    const form = new FormData();
    form.append('file', new Blob(['gizli'], { type: 'text/plain' }), 'g.txt');
    await fetch(`${fake.service.url}/api/storage/upload`, { method: 'POST', headers: auth, body: form });
    const [item] = (await call('GET', '/storage/items')).body.items;
    const { body: made } = await call('POST', `/storage/files/${item.id}/share`, { password: 'p4ss' });
    const code = made.share.code;
    expect(made.share.url).toBe(`${fake.service.url}/share/${code}`);

    const info = await (await fetch(`${fake.service.url}/api/share/${code}/info`)).json();
    expect(info).toEqual({ fileName: 'g.txt', fileSize: 5, contentType: 'text/plain', hasPassword: true, downloadCount: 0 });
    const verify = (password) =>
      fetch(`${fake.service.url}/api/share/${code}/verify`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ password }) });
    expect((await verify('yanlış')).status).toBe(401);
    const { token } = await (await verify('p4ss')).json();

    expect((await fetch(`${fake.service.url}/share/${code}/download`)).status).toBe(403);
    expect((await fetch(`${fake.service.url}/share/${code}/download?token=nope`)).status).toBe(403);
    const download = await fetch(`${fake.service.url}/share/${code}/download?token=${token}`);
    expect([download.status, await download.text()]).toEqual([200, 'gizli']);

    // Deleting the file ends the share.
    await call('DELETE', `/storage/files/${item.fileId}`);
    expect((await fetch(`${fake.service.url}/api/share/${code}/info`)).status).toBe(404);
  });
});
