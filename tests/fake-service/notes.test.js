// @vitest-environment node
// The fake's notes: per-user notes, folders, archive, images from uploads, reminders, Telegram.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({ sessions: [['tok-a', { id: 1, username: 'deniz' }], ['tok-b', { id: 2, username: 'ece' }]] });

async function call(token, method, path, body) {
  const response = await fetch(`${fake.service.url}/api${path}`, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined };
}

describe('fake notes', () => {
  it('keeps notes per user and refuses calls without a session', async () => {
    expect((await call(null, 'GET', '/notes')).status).toBe(401);
    const created = await call('tok-a', 'POST', '/notes', { title: 'A', content: '[ENC:v1]abc', color: '#00b894' });
    expect(created.body).toMatchObject({ title: 'A', content: '[ENC:v1]abc', color: '#00b894', isPinned: false, folderId: null, reminderCount: 0 });
    expect((await call('tok-b', 'GET', '/notes')).body).toEqual([]);
    expect((await call('tok-b', 'GET', `/notes/${created.body.id}`)).status).toBe(404);
    expect((await call('tok-a', 'GET', `/notes/${created.body.id}`)).body).toMatchObject({ note: { title: 'A' }, images: [], reminders: [] });
  });

  it('writes a note whole with a new time each write, and answers a deleted note as not found', async () => {
    const note = (await call('tok-a', 'POST', '/notes', { title: 'N', content: 'a', color: '#1a1a2e' })).body;
    const first = await call('tok-a', 'PUT', `/notes/${note.id}`, { title: 'N', content: 'b', color: '#1a1a2e' });
    const second = await call('tok-a', 'PUT', `/notes/${note.id}`, { title: 'N', content: 'c', color: '#1a1a2e' });
    expect(second.body.content).toBe('c');
    expect(new Set([note.updatedAt, first.body.updatedAt, second.body.updatedAt]).size).toBe(3);
    await call('tok-a', 'DELETE', `/notes/${note.id}`);
    for (const [method, body] of [['GET'], ['PUT', { title: 'N', content: 'd', color: '#1a1a2e' }]]) {
      expect(await call('tok-a', method, `/notes/${note.id}`, body)).toEqual({ status: 404, body: { error: 'Not bulunamadı' } });
    }
  });

  it('moves notes between folders and the archive; deleting a folder keeps its notes', async () => {
    const note = (await call('tok-a', 'POST', '/notes', { title: 'N', content: '', color: '#1a1a2e' })).body;
    const folder = (await call('tok-a', 'POST', '/notes/folders', { name: 'İş', color: '#6c5ce7' })).body;
    expect((await call('tok-a', 'POST', `/notes/${note.id}/move`, { folderId: 999 })).status).toBe(404);
    await call('tok-a', 'POST', `/notes/${note.id}/move`, { folderId: folder.id });
    expect((await call('tok-a', 'GET', '/notes/folders')).body).toEqual([{ id: folder.id, name: 'İş', color: '#6c5ce7', noteCount: 1 }]);
    expect((await call('tok-a', 'GET', `/notes/folders/${folder.id}/notes`)).body.map((n) => n.id)).toEqual([note.id]);
    await call('tok-a', 'POST', `/notes/${note.id}/archive`);
    expect((await call('tok-a', 'GET', '/notes')).body).toEqual([]);
    expect((await call('tok-a', 'GET', '/notes/archived')).body.map((n) => n.id)).toEqual([note.id]);
    await call('tok-a', 'DELETE', `/notes/folders/${folder.id}`);
    expect((await call('tok-a', 'GET', `/notes/${note.id}`)).body.note.folderId).toBeNull();
  });

  it('stores an uploaded image once and serves it only to its owner', async () => {
    const note = (await call('tok-a', 'POST', '/notes', { title: 'N', content: '', color: '#1a1a2e' })).body;
    const form = new FormData();
    form.append('file', new Blob(['PNGDATA'], { type: 'image/png' }), 'a.png');
    const uploaded = await fetch(`${fake.service.url}/api/notes/${note.id}/images`, { method: 'POST', headers: { authorization: 'Bearer tok-a' }, body: form });
    const image = await uploaded.json();
    expect((await call('tok-a', 'GET', `/notes/${note.id}`)).body.images).toEqual([{ id: image.id, fileName: 'a.png' }]);
    const view = (token) => fetch(`${fake.service.url}/api/notes/images/${image.id}/view`, { headers: { authorization: `Bearer ${token}` } });
    expect(await (await view('tok-a')).text()).toBe('PNGDATA');
    expect((await view('tok-b')).status).toBe(404);
  });

  it('takes reminders by type and channel and links Telegram with the code', async () => {
    const note = (await call('tok-a', 'POST', '/notes', { title: 'N', content: '', color: '#1a1a2e' })).body;
    const reminder = { reminderType: 'continuous', channel: 'telegram', message: 'm', remindAt: null, intervalMinutes: 30, maxReminders: null };
    expect((await call('tok-a', 'POST', `/notes/${note.id}/reminders`, reminder)).status).toBe(400);
    expect((await call('tok-a', 'POST', '/notes/telegram/verify-code', { code: '00000' })).status).toBe(400);
    await call('tok-a', 'POST', '/notes/telegram/verify-code', { code: '12345' });
    expect((await call('tok-a', 'GET', '/notes/telegram/status')).body).toMatchObject({ isLinked: true });
    const added = await call('tok-a', 'POST', `/notes/${note.id}/reminders`, reminder);
    expect(added.body).toMatchObject({ reminderType: 'continuous', channel: 'telegram', reminderMessage: 'm', remindAt: null });
    expect((await call('tok-a', 'GET', '/notes')).body[0].reminderCount).toBe(1);
    expect((await call('tok-a', 'POST', `/notes/${note.id}/reminders`, { ...reminder, reminderType: 'once' })).status).toBe(400);
  });
});
