// @vitest-environment node
// Uploads, downloads and refused sessions of the fake fake.service.
import { createHash, randomBytes } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';
import { parseMultipart } from './multipart.js';
import { useFakeService } from './test-support.js';

const TOKEN = 'tok';
const signedIn = { authorization: `Bearer ${TOKEN}` };

const fake = useFakeService({ sessions: [[TOKEN]] });

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('multipart uploads', () => {
  it('logs exactly what arrived and answers the stored file', async () => {
    // Bytes that hold line breaks and dashes, as a boundary search could trip over.
    const content = Buffer.concat([randomBytes(70_000), Buffer.from('\r\n--\r\n--x'), randomBytes(1000)]);
    const form = new FormData();
    form.append('receiverId', '2');
    form.append('file', new Blob([content], { type: 'image/png' }), 'çizim.png');
    const response = await fetch(`${fake.service.url}/api/chat/messages/file?via=test`, {
      method: 'POST',
      headers: { ...signedIn, 'x-device-name': 'pc' },
      body: form,
    });
    expect(response.status).toBe(200);
    const answer = await response.json();
    // A chat file is answered as the message that carries it.
    expect(answer.message).toMatchObject({ fileId: '1', fileName: 'çizim.png', fileSize: content.length, messageType: 'image', receiverId: 2, isMine: true });

    const [upload] = await fake.control.uploads();
    expect(upload).toMatchObject({
      id: 1,
      method: 'POST',
      path: '/api/chat/messages/file',
      query: { via: 'test' },
      fields: [['receiverId', '2']],
      files: [{ field: 'file', fileName: 'çizim.png', contentType: 'image/png', size: content.length, sha256: sha256(content), fileId: '1' }],
    });
    expect(upload.headers).toMatchObject({ authorization: 'Bearer tok', 'x-device-name': 'pc' });
    expect(upload.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(upload.bodySize).toBe(Number(upload.headers['content-length']));

    // The upload can be read back.
    const back = Buffer.from(await (await fetch(`${fake.service.url}/api/storage/download/${answer.message.fileId}`, { headers: signedIn })).arrayBuffer());
    expect(back.equals(content)).toBe(true);
  });

  it.each([
    ['a body that is no form', { 'content-type': 'application/octet-stream' }, 'abc', 415],
    ['a form without its closing boundary', { 'content-type': 'multipart/form-data; boundary=b' }, '--b\r\ncontent-disposition: form-data; name="a"\r\n\r\nx', 400],
  ])('refuses %s', async (_case, headers, body, status) => {
    const response = await fetch(`${fake.service.url}/api/files/upload`, { method: 'POST', headers: { ...headers, ...signedIn }, body });
    expect(response.status).toBe(status);
    expect(await fake.control.uploads()).toEqual([]);
  });

  // Each endpoint takes its documented form only: one part "file" and its own text parts.
  it.each([
    ['a form without a file', '/api/chat/messages/file', [['receiverId', '3']], null, 'Dosya yok'],
    ['a text part the endpoint does not take', '/api/storage/upload', [['folderId', '7']], 'file', 'Beklenmeyen form alanı: folderId'],
    ['the file under another name', '/api/auth/avatar', [], 'avatar', 'Beklenmeyen dosya alanı: avatar'],
    ['a missing text part', '/api/chat/messages/file', [], 'file', 'Eksik form alanı: receiverId'],
  ])('refuses %s', async (_case, path, fields, fileField, message) => {
    const form = new FormData();
    for (const [name, value] of fields) form.append(name, value);
    if (fileField) form.append(fileField, new Blob(['x']), 'a.png');
    const response = await fetch(`${fake.service.url}${path}`, { method: 'POST', headers: signedIn, body: form });
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: message });
  });

  it('reads part headers as senders write them', () => {
    const body = Buffer.from(
      [
        '--XyZ',
        'Content-Disposition: form-data; name="file"; filename="a \\"b\\".txt"',
        '',
        'one\r\ntwo',
        '--XyZ',
        'content-disposition: form-data; name=plain',
        'content-type: text/plain; charset=utf-8',
        '',
        '',
        '--XyZ--',
        '',
      ].join('\r\n'),
    );
    expect(parseMultipart(body, 'XyZ').map((part) => ({ ...part, data: part.data.toString() }))).toEqual([
      { name: 'file', fileName: 'a "b".txt', contentType: null, data: 'one\r\ntwo' },
      { name: 'plain', contentType: 'text/plain; charset=utf-8', data: '' },
    ]);
  });
});

describe('downloads', () => {
  const file = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));

  beforeEach(() => fake.control.putBlob('42', file, { contentType: 'video/mp4', fileName: 'film ı.mp4' }));

  it.each([
    ['no Range', undefined, 200, undefined, [0, 1000]],
    ['an open range', 'bytes=600-', 206, 'bytes 600-999/1000', [600, 1000]],
    ['a closed range', 'bytes=10-19', 206, 'bytes 10-19/1000', [10, 20]],
    ['a range past the end, cut to the file', 'bytes=990-2000', 206, 'bytes 990-999/1000', [990, 1000]],
    ['a suffix range', 'bytes=-100', 206, 'bytes 900-999/1000', [900, 1000]],
    ['several ranges, served whole', 'bytes=0-1,5-6', 200, undefined, [0, 1000]],
  ])('%s', async (_case, range, status, contentRange, [from, to]) => {
    const response = await fetch(`${fake.service.url}/api/files/download/42`, { headers: range ? { range } : {} });
    expect(response.status).toBe(status);
    expect(response.headers.get('content-range')).toBe(contentRange ?? null);
    expect(response.headers.get('content-length')).toBe(String(to - from));
    expect(response.headers.get('content-type')).toBe('video/mp4');
    expect(response.headers.get('content-disposition')).toBe("attachment; filename*=UTF-8''film%20%C4%B1.mp4");
    expect(Buffer.from(await response.arrayBuffer()).equals(file.subarray(from, to))).toBe(true);
  });

  it('a range that starts past the end is unsatisfiable', async () => {
    const response = await fetch(`${fake.service.url}/api/storage/download/42`, { headers: { ...signedIn, range: 'bytes=1000-' } });
    expect(response.status).toBe(416);
    expect(response.headers.get('content-range')).toBe('bytes */1000');
  });

  it('an unknown file is 404', async () => {
    expect((await fetch(`${fake.service.url}/api/storage/download/nope`, { headers: signedIn })).status).toBe(404);
  });
});

describe('sessions', () => {
  const asked = (path, token) => fetch(fake.service.url + path, { headers: token ? { authorization: `Bearer ${token}` } : {} });

  it.each([
    ['a signed-in token', '/api/storage/search?q=a', TOKEN, 200],
    ['no token', '/api/storage/search?q=a', undefined, 401],
    ['a token of no session', '/api/storage/search?q=a', 'forged', 401],
    ['a download of the storage without a token', '/api/storage/download/1', undefined, 401],
    ['a public route without a token', '/api/app-modules', undefined, 200],
    ['a public link without a token', '/api/files/download/1', undefined, 404],
  ])('answers %s', async (_case, path, token, status) => {
    const response = await asked(path, token);
    expect(response.status).toBe(status);
    if (status === 401) expect(await response.json()).toEqual({ error: 'Oturum açmanız gerekiyor' });
  });

  it('answers 401 with the reason to the refused token only', async () => {
    await fake.control.signIn('frozen');
    await fake.control.rejectToken('frozen', 'session_frozen', { error: 'Oturum donduruldu' });

    const refused = await asked('/api/storage/search?q=a', 'frozen');
    expect(refused.status).toBe(401);
    expect(refused.headers.get('x-auth-reason')).toBe('session_frozen');
    expect(await refused.json()).toEqual({ error: 'Oturum donduruldu' });
    expect((await asked('/api/storage/search?q=a', 'frozen')).status).toBe(401);
    expect((await asked('/api/storage/search?q=a', TOKEN)).status).toBe(200);
  });

  it('can fail only the requests that carry no token', async () => {
    await fake.control.fail({ path: '/api/app-modules', token: null, status: 503, body: { error: 'yok' } });
    expect((await asked('/api/app-modules')).status).toBe(503);
    expect((await asked('/api/app-modules', TOKEN)).status).toBe(200);
  });
});
