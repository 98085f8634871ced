// Each user's notes in the fake: notes, folders, images (kept as uploaded files), reminders and
// the Telegram link.
import { error } from './reply.js';
// Created on first use; a reset of the fake starts everyone empty.

export function notesOf(state, user) {
  state.notesBooks ??= new Map();
  let book = state.notesBooks.get(user.id);
  if (!book) {
    book = { nextId: 1, notes: [], folders: [], telegram: { isLinked: false, username: null, code: '12345' }, sentTests: 0 };
    state.notesBooks.set(user.id, book);
  }
  return book;
}

/** After an upload to /api/notes/:noteId/images: the file becomes one of the note's images. */
export function addNoteImage({ state, user, params }, file) {
  const book = notesOf(state, user);
  const note = book.notes.find((n) => n.id === Number(params.noteId));
  if (!note) return error(404, 'Not bulunamadı');
  if (!note.images.some((image) => image.id === file.fileId)) note.images.push({ id: file.fileId, fileName: file.fileName });
  return null;
}
