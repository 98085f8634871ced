// @vitest-environment node
// The fake's friends and mail: requests with their hub pushes, friendships, chat files, and the
// mail sessions' folders, pages, encoded paths, sends and expiry.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({
  sessions: [
    ['tok-a', { id: 1, username: 'ayse' }],
    ['tok-b', { id: 2, username: 'mehmet' }],
  ],
});
const { call, listen } = fake;

describe('fake friends', () => {
  it('pushes a request, its acceptance and a removal to the other user', async () => {
    const a = await listen('tok-a');
    const b = await listen('tok-b');
    await expect.poll(() => fake.control.hubClients('notifications')).toBe(2);
    const hits = (await call('tok-a', 'GET', '/friends/search?q=MEH')).body.users;
    expect(hits).toMatchObject([{ id: 2, username: 'mehmet', friendshipStatus: 'none' }]);
    const { requestId } = (await call('tok-a', 'POST', '/friends/requests', { userId: 2 })).body;
    expect((await call('tok-a', 'POST', '/friends/requests', { userId: 2 })).status).toBe(400);
    expect((await call('tok-b', 'GET', '/friends/status/1')).body).toEqual({ status: 'pending_received', requestId });
    await expect.poll(() => b.length).toBe(1);
    expect(b[0]).toMatchObject({ target: 'ReceiveFriendRequest', arguments: [{ requestId, senderId: 1, senderUsername: 'ayse' }] });

    expect((await call('tok-a', 'POST', `/friends/requests/${requestId}/accept`)).status).toBe(404);
    await call('tok-b', 'POST', `/friends/requests/${requestId}/accept`);
    await expect.poll(() => a.length).toBe(1);
    expect(a[0]).toMatchObject({ target: 'FriendRequestAccepted', arguments: [{ requestId, friendUsername: 'mehmet' }] });
    expect((await call('tok-a', 'GET', '/friends')).body.friends).toMatchObject([{ friendId: 2, username: 'mehmet' }]);

    await call('tok-b', 'DELETE', '/friends/1');
    await expect.poll(() => a.length).toBe(2);
    expect(a[1]).toMatchObject({ target: 'FriendRemoved', arguments: [{ removedByUserId: 2 }] });
    expect((await call('tok-a', 'GET', '/friends')).body.friends).toEqual([]);
  });

  it('a chat file becomes a message of both users, readable only by them', async () => {
    const form = new FormData();
    form.append('receiverId', '2');
    form.append('file', new Blob(['resim'], { type: 'image/png' }), 'a.png');
    const { message } = (await call('tok-a', 'POST', '/chat/messages/file', form)).body;
    expect(message).toMatchObject({ messageType: 'image', fileName: 'a.png', fileSize: 5, isMine: true, receiverId: 2 });
    expect((await call('tok-b', 'GET', `/chat/file/${message.fileId}`)).body).toBe('resim');
    await fake.control.signIn('tok-c', { id: 3, username: 'üçüncü' });
    expect((await call('tok-c', 'GET', `/chat/file/${message.fileId}`)).status).toBe(404);
  });
});

describe('fake mail', () => {
  it('pages a folder, reads by encoded folder and id, records sends and expires sessions', async () => {
    const connected = await call('tok-a', 'POST', '/mail/connect', { type: 0, host: 'h', port: 993, username: 'u', password: 'p', useSsl: true, smtpPort: 587 });
    const session = connected.body.id;
    await fetch(`${fake.service.url}/__control/mail/messages`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ userId: 1, folder: 'a/b c', messages: [{ uniqueId: 'x/1', subject: 'ilk', htmlBody: '<p>h</p>' }] }),
    });
    await fetch(`${fake.service.url}/__control/mail/messages`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ userId: 1, count: 120 }) });
    const third = (await call('tok-a', 'GET', `/mail/messages/${session}?folder=INBOX&page=3&pageSize=50`)).body;
    expect([third.messages.length, third.totalCount]).toEqual([20, 120]);
    const read = await call('tok-a', 'GET', `/mail/message/${session}/${encodeURIComponent('a/b c')}/${encodeURIComponent('x/1')}`);
    expect(read.body).toMatchObject({ subject: 'ilk', htmlBody: '<p>h</p>' });
    expect((await call('tok-b', 'GET', `/mail/folders/${session}`)).status).toBe(404);

    await call('tok-a', 'POST', `/mail/send/${session}`, { to: 'b@x', subject: 's', body: '<div>x</div>', isHtml: true });
    expect((await (await fetch(`${fake.service.url}/__control/mail`)).json()).sent).toMatchObject([{ to: 'b@x', isHtml: true }]);
    await fetch(`${fake.service.url}/__control/mail/expire`, { method: 'POST' });
    const expired = await call('tok-a', 'GET', `/mail/folders/${session}`);
    expect(expired.body.error).toMatch(/session/);
  });
});
