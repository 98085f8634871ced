// @vitest-environment node
// The fake's chat: paged messages and the hub pushes of sends, reads and typing.
import { describe, expect, it } from 'vitest';
import { useFakeService } from './test-support.js';

const fake = useFakeService({
  sessions: [
    ['tok-a', { id: 1, username: 'ayse' }],
    ['tok-b', { id: 2, username: 'mehmet' }],
  ],
});
const { call, listen } = fake;

describe('fake chat', () => {
  it('pushes a sent message to both users, each with its own isMine, then the typing, and the read to both', async () => {
    const a = await listen('tok-a');
    const b = await listen('tok-b');
    await expect.poll(() => fake.control.hubClients('notifications')).toBe(2);
    const sent = await call('tok-a', 'POST', '/chat/messages', { receiverId: 2, content: 'selam' });
    expect(sent.body.message).toMatchObject({ senderId: 1, receiverId: 2, content: 'selam', isMine: true });
    await expect.poll(() => a.length + b.length).toBe(2);
    expect(a[0]).toMatchObject({ target: 'ReceiveChatMessage', arguments: [{ id: sent.body.message.id, isMine: true }] });
    expect(b[0]).toMatchObject({ target: 'ReceiveChatMessage', arguments: [{ id: sent.body.message.id, isMine: false }] });

    await call('tok-b', 'POST', '/chat/typing/1');
    await call('tok-b', 'POST', '/chat/read/1');
    await expect.poll(() => a.length + b.length).toBe(5);
    expect(a.slice(1).map((m) => [m.target, m.arguments[0]])).toEqual([
      ['UserTyping', { userId: 2 }],
      ['MessagesRead', { readByUserId: 2, senderId: 1 }],
    ]);
    // The reader's own connections (its other computers) learn the chat was read.
    expect(b.slice(1).map((m) => [m.target, m.arguments[0]])).toEqual([['MessagesRead', { readByUserId: 2, senderId: 1 }]]);
  });

  it('pages 120 messages as 50, 50 and 20, oldest page last', async () => {
    const messages = Array.from({ length: 120 }, (_, i) => ({
      id: i + 1, senderId: 2, receiverId: 1, senderUsername: 'mehmet', isRead: false, createdAt: '2026-01-01T00:00:00Z',
      messageType: 'text', content: `m${i}`, fileId: null, fileName: null, fileSize: null,
    }));
    fake.service.state.chat = { nextId: 121, messages };
    const first = (await call('tok-a', 'GET', '/chat/messages/2?limit=50')).body.messages;
    const second = (await call('tok-a', 'GET', `/chat/messages/2?limit=50&beforeId=${first[0].id}`)).body.messages;
    const third = (await call('tok-a', 'GET', `/chat/messages/2?limit=50&beforeId=${second[0].id}`)).body.messages;
    expect([first.length, second.length, third.length]).toEqual([50, 50, 20]);
    expect(third[0].content).toBe('m0');
    expect(first.at(-1)).toMatchObject({ content: 'm119', isMine: false });
    const [conversation] = (await call('tok-a', 'GET', '/chat/conversations')).body.conversations;
    expect(conversation).toMatchObject({ friendId: 2, friendUsername: 'mehmet', unreadCount: 120 });
  });
});
