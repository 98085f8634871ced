// The notes service: notes (active, archived, per folder), pins, moves, folders, images,
// reminders and the Telegram link, per signed-in user. Image uploads arrive through
// routes/uploads.js; visits and departures through routes/notes-visits.js.
import { notesOf } from '../notes-book.js';
import { bytes, error, json } from '../reply.js';

const NOT_FOUND = 'Not bulunamadı';
const FOLDER_NOT_FOUND = 'Klasör bulunamadı';
const REMINDER_TYPES = ['once', 'recurring', 'hourly', 'until_ack', 'continuous', 'on_visit', 'on_leave'];

// A write's time, later than `after` (the note's last one): two saves within one millisecond still
// read as two versions, as the service's finer clock tells them apart.
function stamp(after = '') {
  const now = new Date();
  const last = after ? Date.parse(after) : Number.NaN;
  return (now.getTime() > last || Number.isNaN(last) ? now : new Date(last + 1)).toISOString();
}

function publicNote(note) {
  const { images, reminders, archived, ...rest } = note;
  return { ...rest, reminderCount: reminders.length };
}

function withBook(handle) {
  return (context) => handle({ ...context, book: notesOf(context.state, context.user) });
}

function findNote(book, id) {
  return book.notes.find((note) => note.id === Number(id)) ?? null;
}

function withNote(handle) {
  return withBook((context) => {
    const note = findNote(context.book, context.params.id);
    return note ? handle({ ...context, note }) : error(404, NOT_FOUND);
  });
}

function folderCount(book, folder) {
  return { ...folder, noteCount: book.notes.filter((note) => note.folderId === folder.id && !note.archived).length };
}

function validColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

function noteFields(body) {
  if (!body || typeof body !== 'object') return null;
  const { title = '', content = '', color = '#1a1a2e' } = body;
  if (typeof title !== 'string' || typeof content !== 'string' || !validColor(color)) return null;
  return { title, content, color };
}

function folderFields(body) {
  const name = typeof body?.name === 'string' ? body.name.trim() : '';
  if (!name || !validColor(body?.color ?? '#6c5ce7')) return null;
  return { name, color: body?.color ?? '#6c5ce7' };
}

const byUpdate = (a, b) => b.updatedAt.localeCompare(a.updatedAt);

export default [
  {
    method: 'GET',
    path: '/api/notes',
    handle: withBook(({ book }) => json(200, book.notes.filter((n) => !n.archived).sort(byUpdate).map(publicNote))),
  },
  {
    method: 'POST',
    path: '/api/notes',
    handle: withBook(({ book, body }) => {
      const fields = noteFields(body);
      if (!fields) return error(400, 'Geçersiz not');
      const at = stamp();
      const note = { id: book.nextId++, ...fields, isPinned: false, folderId: null, createdAt: at, updatedAt: at, archived: false, images: [], reminders: [] };
      book.notes.push(note);
      return json(200, publicNote(note));
    }),
  },
  {
    method: 'GET',
    path: '/api/notes/archived',
    handle: withBook(({ book }) => json(200, book.notes.filter((n) => n.archived).sort(byUpdate).map(publicNote))),
  },
  {
    method: 'GET',
    path: '/api/notes/folders',
    handle: withBook(({ book }) => json(200, book.folders.map((folder) => folderCount(book, folder)))),
  },
  {
    method: 'POST',
    path: '/api/notes/folders',
    handle: withBook(({ book, body }) => {
      const fields = folderFields(body);
      if (!fields) return error(400, 'Klasör adı gerekli');
      const folder = { id: book.nextId++, ...fields };
      book.folders.push(folder);
      return json(200, folderCount(book, folder));
    }),
  },
  {
    method: 'PUT',
    path: '/api/notes/folders/:id',
    handle: withBook(({ book, params, body }) => {
      const folder = book.folders.find((f) => f.id === Number(params.id));
      if (!folder) return error(404, FOLDER_NOT_FOUND);
      const fields = folderFields(body);
      if (!fields) return error(400, 'Klasör adı gerekli');
      Object.assign(folder, fields);
      return json(200, folderCount(book, folder));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/notes/folders/:id',
    handle: withBook(({ book, params }) => {
      const index = book.folders.findIndex((f) => f.id === Number(params.id));
      if (index < 0) return error(404, FOLDER_NOT_FOUND);
      const [folder] = book.folders.splice(index, 1);
      // The folder's notes are kept, outside any folder.
      for (const note of book.notes) if (note.folderId === folder.id) note.folderId = null;
      return undefined;
    }),
  },
  {
    method: 'GET',
    path: '/api/notes/folders/:id/notes',
    handle: withBook(({ book, params }) => {
      const id = Number(params.id);
      if (!book.folders.some((f) => f.id === id)) return error(404, FOLDER_NOT_FOUND);
      return json(200, book.notes.filter((n) => n.folderId === id && !n.archived).sort(byUpdate).map(publicNote));
    }),
  },
  {
    method: 'GET',
    path: '/api/notes/telegram/status',
    handle: withBook(({ book }) => json(200, { isLinked: book.telegram.isLinked, username: book.telegram.username, botUrl: 'https://t.me/orvane_test_bot' })),
  },
  {
    method: 'POST',
    path: '/api/notes/telegram/verify-code',
    handle: withBook(({ book, body }) => {
      if (body?.code !== book.telegram.code) return error(400, 'Kod geçersiz veya süresi dolmuş');
      Object.assign(book.telegram, { isLinked: true, username: 'deneme' });
      return json(200, { success: true });
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/telegram/unlink',
    handle: withBook(({ book }) => {
      Object.assign(book.telegram, { isLinked: false, username: null });
      return json(200, { success: true });
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/telegram/test',
    handle: withBook(({ book }) => {
      if (!book.telegram.isLinked) return error(400, 'Telegram bağlı değil');
      book.sentTests += 1;
      return json(200, { success: true });
    }),
  },
  {
    method: 'GET',
    path: '/api/notes/images/:imageId/view',
    handle: withBook(({ book, params, service }) => {
      const owned = book.notes.some((note) => note.images.some((image) => image.id === params.imageId));
      const blob = owned ? service.blobs.get(params.imageId) : null;
      if (!blob) return error(404, 'Resim bulunamadı');
      return bytes(200, blob.bytes, blob.contentType ?? 'application/octet-stream');
    }),
  },
  {
    method: 'DELETE',
    path: '/api/notes/reminders/:reminderId',
    handle: withBook(({ book, params }) => {
      for (const note of book.notes) {
        const index = note.reminders.findIndex((r) => r.id === Number(params.reminderId));
        if (index >= 0) {
          note.reminders.splice(index, 1);
          return undefined;
        }
      }
      return error(404, 'Hatırlatıcı bulunamadı');
    }),
  },
  {
    method: 'GET',
    path: '/api/notes/:id',
    handle: withNote(({ note }) => json(200, { note: publicNote(note), images: note.images, reminders: note.reminders })),
  },
  {
    method: 'PUT',
    path: '/api/notes/:id',
    handle: withNote(({ note, body }) => {
      const fields = noteFields(body);
      if (!fields) return error(400, 'Geçersiz not');
      Object.assign(note, fields, { updatedAt: stamp(note.updatedAt) });
      return json(200, publicNote(note));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/notes/:id',
    handle: withNote(({ book, note }) => {
      book.notes.splice(book.notes.indexOf(note), 1);
      return undefined;
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/:id/pin',
    handle: withNote(({ note }) => {
      note.isPinned = !note.isPinned;
      return json(200, publicNote(note));
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/:id/archive',
    handle: withNote(({ note }) => {
      note.archived = !note.archived;
      return json(200, publicNote(note));
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/:id/move',
    handle: withNote(({ book, note, body }) => {
      const folderId = body?.folderId ?? null;
      if (folderId !== null && !book.folders.some((f) => f.id === folderId)) return error(404, FOLDER_NOT_FOUND);
      note.folderId = folderId;
      return json(200, publicNote(note));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/notes/:id/images/:imageId',
    handle: withNote(({ note, params }) => {
      const index = note.images.findIndex((image) => image.id === params.imageId);
      if (index < 0) return error(404, 'Resim bulunamadı');
      note.images.splice(index, 1);
      return undefined;
    }),
  },
  {
    method: 'POST',
    path: '/api/notes/:id/reminders',
    handle: withNote(({ book, note, body }) => {
      if (!REMINDER_TYPES.includes(body?.reminderType)) return error(400, 'Geçersiz hatırlatıcı türü');
      if (body.channel !== 'email' && body.channel !== 'telegram') return error(400, 'Geçersiz kanal');
      if (body.channel === 'telegram' && !book.telegram.isLinked) return error(400, 'Telegram bağlı değil');
      if (['once', 'recurring', 'hourly', 'until_ack'].includes(body.reminderType) && !body.remindAt) {
        return error(400, 'Tarih gerekli');
      }
      const reminder = {
        id: book.nextId++,
        reminderType: body.reminderType,
        channel: body.channel,
        reminderMessage: String(body.message ?? ''),
        remindAt: body.remindAt ?? null,
        intervalMinutes: body.intervalMinutes ?? null,
        maxReminders: body.maxReminders ?? null,
      };
      note.reminders.push(reminder);
      return json(200, reminder);
    }),
  },
];
