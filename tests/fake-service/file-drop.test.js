// @vitest-environment node
// The fake's public file drop: anonymous and signed-in uploads, the uploader's paged list,
// and the two ways of deleting a file.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const signedIn = { authorization: 'Bearer tok' };

const fake = useFakeService({ sessions: [['tok']] });

async function call(method, path, { body, headers = signedIn } = {}) {
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: { ...headers, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined };
}

// Announces and sends one file; answers the upload's status and body.
async function drop(name, content, headers = signedIn) {
  const started = await call('POST', '/files/upload/start', { body: { fileName: name, fileSize: content.length }, headers });
  expect(started.status).toBe(200);
  const form = new FormData();
  form.append('file', new Blob([content]), name);
  const response = await fetch(`${fake.service.url}/api/files/upload?uploadId=${started.body.uploadId}`, { method: 'POST', headers, body: form });
  return { uploadId: started.body.uploadId, status: response.status, body: await response.json() };
}

describe('file drop', () => {
  it('takes anonymous uploads, serves them publicly and deletes them only with the right token', async () => {
    const sent = await drop('not.txt', 'merhaba', {});
    expect(sent.status).toBe(200);
    expect(Object.keys(sent.body).sort()).toEqual(['deleteToken', 'id']);
    expect((await call('GET', `/files/upload/progress/${sent.uploadId}`, { headers: {} })).body).toEqual({ percent: 100 });
    expect((await call('GET', `/files/${sent.body.id}/info`, { headers: {} })).body).toMatchObject({ fileName: 'not.txt', fileSize: 7 });
    expect(await (await fetch(`${fake.service.url}/api/files/download/${sent.body.id}`)).text()).toBe('merhaba');

    expect((await call('GET', `/files/delete/${sent.body.id}?token=wrong`, { headers: {} })).status).toBe(403);
    expect((await call('GET', `/files/delete/${sent.body.id}?token=${sent.body.deleteToken}`, { headers: {} })).status).toBe(200);
    expect((await fetch(`${fake.service.url}/api/files/download/${sent.body.id}`)).status).toBe(404);
  });

  it.each([
    ['an unknown upload id', '?uploadId=nope', {}, 404],
    ['no upload id and no session', '', {}, 401],
    ['no upload id with a session (an attachment)', '', signedIn, 200],
  ])('answers %s with %i', async (_case, query, headers, status) => {
    const form = new FormData();
    form.append('file', new Blob(['x']), 'x.txt');
    const response = await fetch(`${fake.service.url}/api/files/upload${query}`, { method: 'POST', headers, body: form });
    expect(response.status).toBe(status);
  });

  it('refuses a second upload under one upload id', async () => {
    const first = await drop('a.txt', 'a');
    const form = new FormData();
    form.append('file', new Blob(['b']), 'b.txt');
    const again = await fetch(`${fake.service.url}/api/files/upload?uploadId=${first.uploadId}`, { method: 'POST', body: form });
    expect(again.status).toBe(404);
  });

  it('pages the uploader own files newest first by an encoded cursor, and deletes by file id', async () => {
    for (const name of ['1.txt', '2.txt', '3.txt']) await drop(name, name);
    await drop('anon.txt', 'x', {});

    const first = await call('GET', '/files/mine?limit=2');
    expect(first.body.items.map((item) => item.fileName)).toEqual(['3.txt', '2.txt']);
    expect(first.body.nextBefore).toMatch(/\+/);
    const second = await call('GET', `/files/mine?limit=2&before=${encodeURIComponent(first.body.nextBefore)}`);
    expect(second.body).toMatchObject({ items: [{ fileName: '1.txt', downloadCount: 0 }], nextBefore: null });
    // Unencoded, the "+" arrives as a blank and the cursor is no cursor.
    expect((await call('GET', `/files/mine?limit=2&before=${first.body.nextBefore}`)).status).toBe(400);

    const [newest] = first.body.items;
    await fake.control.signIn('other', { id: 2, username: 'ali' });
    expect((await call('DELETE', `/files/mine/${newest.fileId}`, { headers: { authorization: 'Bearer other' } })).status).toBe(404);
    expect((await call('DELETE', `/files/mine/${newest.fileId}`)).status).toBe(200);
    expect((await call('GET', '/files/mine')).body.items.map((item) => item.fileName)).toEqual(['2.txt', '1.txt']);
  });
});
