// Mail on the service: the service holds the IMAP/POP3 and SMTP connection and hands out a mail
// session id. The fake keeps one mailbox per user (folders with messages holding HTML and text
// bodies), the open sessions, saved accounts, and records every connect and send for tests.
// A session can be expired on demand; its calls then answer an error naming the session.
import { error, json } from '../reply.js';

const EXPIRED = 'Mail session expired';
const FOLDERS = [
  { name: 'INBOX', isInbox: true },
  { name: 'Sent', isSent: true },
  { name: 'Drafts', isDrafts: true },
  { name: 'Trash', isTrash: true },
  { name: 'Spam', isSpam: true },
];

function mailOf(state) {
  state.mail ??= { nextSession: 1, nextSaved: 1, nextUid: 1, sessions: [], saved: [], connects: [], sent: [], boxes: {} };
  return state.mail;
}

function boxOf(mail, userId) {
  mail.boxes[userId] ??= Object.fromEntries(FOLDERS.map((f) => [f.name, []]));
  return mail.boxes[userId];
}

function folderView(box, name) {
  const flags = FOLDERS.find((f) => f.name === name) ?? {};
  return {
    name,
    unreadCount: box[name].filter((m) => !m.isRead).length,
    isInbox: Boolean(flags.isInbox),
    isSent: Boolean(flags.isSent),
    isDrafts: Boolean(flags.isDrafts),
    isTrash: Boolean(flags.isTrash),
    isSpam: Boolean(flags.isSpam),
  };
}

const summaryOf = ({ uniqueId, from, date, subject, isRead, attachments }) => ({
  uniqueId, from, date, subject, isRead, hasAttachments: attachments.length > 0,
});

function openSession(mail, user, email) {
  const session = { id: `ms-${mail.nextSession++}`, userId: user.id, email, expired: false };
  mail.sessions.push(session);
  return session;
}

// Runs `body` with the user's live session of `params.sessionId`; answers the error otherwise.
function withSession(body) {
  return (context) => {
    const mail = mailOf(context.state);
    const session = mail.sessions.find((s) => s.id === context.params.sessionId && s.userId === context.user.id);
    if (!session) return error(404, 'Mail oturumu bulunamadı');
    if (session.expired) return error(400, EXPIRED);
    return body({ ...context, mail, session, box: boxOf(mail, context.user.id) });
  };
}

function messageIn(box, params) {
  const folder = box[params.folder];
  const index = folder ? folder.findIndex((m) => m.uniqueId === params.uid) : -1;
  return { folder, index, message: index >= 0 ? folder[index] : null };
}

export default [
  {
    method: 'GET',
    path: '/api/mail/sessions',
    handle: ({ state, user }) =>
      json(200, mailOf(state).sessions.filter((s) => s.userId === user.id && !s.expired).map(({ id, email }) => ({ id, email }))),
  },
  {
    method: 'GET',
    path: '/api/mail/saved-accounts',
    handle: ({ state, user }) => json(200, mailOf(state).saved.filter((a) => a.userId === user.id).map(({ id, email }) => ({ id, email }))),
  },
  {
    method: 'POST',
    path: '/api/mail/connect',
    handle: ({ state, user, body }) => {
      const mail = mailOf(state);
      mail.connects.push(body ?? null);
      if (!body?.host || !body?.username || !body?.password) return error(400, 'Eksik bağlantı bilgisi');
      if (body.password === 'yanlış') return error(400, 'IMAP giriş başarısız');
      const session = openSession(mail, user, body.email ?? body.username);
      if (!mail.saved.some((a) => a.userId === user.id && a.email === session.email)) {
        mail.saved.push({ id: mail.nextSaved++, userId: user.id, email: session.email });
      }
      return json(200, { id: session.id, email: session.email });
    },
  },
  {
    method: 'POST',
    path: '/api/mail/connect-saved/:id',
    handle: ({ state, user, params }) => {
      const mail = mailOf(state);
      const account = mail.saved.find((a) => a.id === Number(params.id) && a.userId === user.id);
      if (!account) return error(404, 'Hesap bulunamadı');
      const session = openSession(mail, user, account.email);
      return json(200, { id: session.id, email: session.email });
    },
  },
  {
    method: 'DELETE',
    path: '/api/mail/saved-accounts/:id',
    handle: ({ state, user, params }) => {
      const mail = mailOf(state);
      const before = mail.saved.length;
      mail.saved = mail.saved.filter((a) => !(a.id === Number(params.id) && a.userId === user.id));
      return before === mail.saved.length ? error(404, 'Hesap bulunamadı') : json(200, { success: true });
    },
  },
  {
    method: 'DELETE',
    path: '/api/mail/disconnect/:sessionId',
    handle: ({ state, user, params }) => {
      const mail = mailOf(state);
      mail.sessions = mail.sessions.filter((s) => !(s.id === params.sessionId && s.userId === user.id));
      return json(200, { success: true });
    },
  },
  {
    method: 'GET',
    path: '/api/mail/folders/:sessionId',
    handle: withSession(({ box }) => json(200, Object.keys(box).map((name) => folderView(box, name)))),
  },
  {
    method: 'GET',
    path: '/api/mail/messages/:sessionId',
    handle: withSession(({ box, query }) => {
      const folder = box[query.get('folder') ?? 'INBOX'];
      if (!folder) return error(404, 'Klasör bulunamadı');
      const page = Math.max(1, Number(query.get('page')) || 1);
      const size = Math.max(1, Number(query.get('pageSize')) || 50);
      // Newest first, as mail clients list them.
      const newest = [...folder].reverse();
      return json(200, {
        messages: newest.slice((page - 1) * size, page * size).map(summaryOf),
        totalCount: folder.length,
        unreadCount: folder.filter((m) => !m.isRead).length,
      });
    }),
  },
  {
    method: 'GET',
    path: '/api/mail/message/:sessionId/:folder/:uid',
    handle: withSession(({ box, params }) => {
      const { message } = messageIn(box, params);
      if (!message) return error(404, 'Mesaj bulunamadı');
      message.isRead = true;
      const { uniqueId, subject, from, date, attachments, htmlBody, textBody } = message;
      return json(200, { uniqueId, subject, from, date, attachments, htmlBody, textBody });
    }),
  },
  {
    method: 'PUT',
    path: '/api/mail/read/:sessionId/:folder/:uid',
    handle: withSession(({ box, params }) => {
      const { message } = messageIn(box, params);
      if (!message) return error(404, 'Mesaj bulunamadı');
      message.isRead = true;
      return json(200, { success: true });
    }),
  },
  {
    method: 'DELETE',
    path: '/api/mail/message/:sessionId/:folder/:uid',
    handle: withSession(({ box, params }) => {
      const { folder, index } = messageIn(box, params);
      if (index < 0) return error(404, 'Mesaj bulunamadı');
      folder.splice(index, 1);
      return json(200, { success: true });
    }),
  },
  {
    method: 'POST',
    path: '/api/mail/send/:sessionId',
    handle: withSession(({ mail, session, body }) => {
      if (!body?.to || typeof body?.subject !== 'string') return error(400, 'Alıcı ve konu gerekli');
      mail.sent.push({ sessionId: session.id, from: session.email, ...body });
      return json(200, { success: true });
    }),
  },
  {
    // Test control: puts messages into a user's folder (made when missing). Each message may
    // give uniqueId, from, date, subject, isRead, attachments, htmlBody and textBody; `count`
    // adds that many numbered plain messages instead.
    method: 'POST',
    path: '/__control/mail/messages',
    handle: ({ state, body }) => {
      const mail = mailOf(state);
      const box = boxOf(mail, Number(body?.userId ?? 1));
      const name = String(body?.folder ?? 'INBOX');
      box[name] ??= [];
      const given = Array.isArray(body?.messages)
        ? body.messages
        : Array.from({ length: Number(body?.count ?? 0) }, (_, i) => ({ subject: `Mesaj ${i + 1}`, textBody: `Gövde ${i + 1}` }));
      for (const m of given) {
        box[name].push({
          uniqueId: String(m.uniqueId ?? mail.nextUid++),
          from: m.from ?? { name: 'Gönderen', email: 'gonderen@example.com' },
          date: m.date ?? new Date().toISOString(),
          subject: m.subject ?? '',
          isRead: Boolean(m.isRead),
          attachments: m.attachments ?? [],
          htmlBody: m.htmlBody ?? null,
          textBody: m.textBody ?? null,
        });
      }
      return json(200, { count: box[name].length });
    },
  },
  {
    // Test control: every open mail session expires.
    method: 'POST',
    path: '/__control/mail/expire',
    handle: ({ state }) => {
      for (const session of mailOf(state).sessions) session.expired = true;
      return json(200, { success: true });
    },
  },
  {
    // Test control: what the client sent (connect bodies and sent mail).
    method: 'GET',
    path: '/__control/mail',
    handle: ({ state }) => {
      const { connects, sent } = mailOf(state);
      return json(200, { connects, sent });
    },
  },
];
