// The service's multipart upload endpoints that the front end sends files to. Each logs what
// arrived (see received-uploads.js) and answers the stored file: {id, fileId, fileName,
// contentType, size}. Tests read the log at GET /__control/uploads.
//
// Like the real service, each takes only its documented form: one file part named "file" and
// the text parts listed here (other parameters travel in the query). A form with another part
// or without the file is refused with 400, so a front end that names its parts wrongly fails
// here as it would there.
import { storeAvatar } from '../accounts.js';
import { chatFileStored } from './chat.js';
import { addNoteImage } from '../notes-book.js';
import { intoFileDrop } from './file-drop.js';
import { receiveUpload } from '../received-uploads.js';
import { error, json } from '../reply.js';
import { addFile, inTrash, treeOf } from '../storage-tree.js';
import { intoShare } from '../friend-share-store.js';

const FILE_FIELD = 'file';
const UPLOADS = [
  { path: '/api/storage/upload', fields: [], stored: intoStorage },
  // Public for the file drop's anonymous uploads; the hook still wants a session without `uploadId`.
  { path: '/api/files/upload', fields: [], public: true, stored: intoFileDrop },
  { path: '/api/auth/avatar', fields: [], stored: storeAvatar },
  { path: '/api/friend-shares/:shareId/upload', fields: [], stored: intoShare },
  { path: '/api/notes/:noteId/images', fields: [], stored: addNoteImage },
  { path: '/api/chat/messages/file', fields: ['receiverId'], stored: chatFileStored },
];

// The refusal of a form that is not the documented one, or null.
function formError(upload, fields) {
  for (const [name] of upload.fields) {
    if (!fields.includes(name)) return `Beklenmeyen form alanı: ${name}`;
  }
  for (const file of upload.files) {
    if (file.field !== FILE_FIELD) return `Beklenmeyen dosya alanı: ${file.field}`;
  }
  if (upload.files.length !== 1) return upload.files.length === 0 ? 'Dosya yok' : 'Tek dosya bekleniyor';
  const missing = fields.find((name) => !upload.fields.some(([field]) => field === name));
  return missing ? `Eksik form alanı: ${missing}` : null;
}

// A storage upload becomes a file of the user's tree, in the folder of `?folderId=` (the root
// without one); a folder that is not there refuses it.
function intoStorage({ state, user, query }, file) {
  const tree = treeOf(state, user);
  const raw = query.get('folderId');
  const folderId = raw === null || raw === '' ? null : Number(raw);
  if (folderId !== null && (!Number.isInteger(folderId) || inTrash(tree, folderId))) return error(404, 'Klasör bulunamadı');
  addFile(tree, { fileId: file.fileId, name: file.fileName, size: file.size, contentType: file.contentType }, folderId);
  return null;
}

function uploadHandler(fields, stored) {
  return (context) => {
    const { upload, reply } = receiveUpload(context);
    if (reply) return reply;
    const refusal = formError(upload, fields);
    if (refusal) return error(400, refusal);
    const [file] = upload.files;
    const refused = stored?.(context, file, upload);
    if (refused) return refused;
    return json(200, {
      id: file.fileId,
      fileId: file.fileId,
      fileName: file.fileName,
      contentType: file.contentType,
      size: file.size,
    });
  };
}

export default [
  ...UPLOADS.map(({ path, fields, stored, public: isPublic }) => ({ method: 'POST', path, public: isPublic, handle: uploadHandler(fields, stored) })),
  { method: 'GET', path: '/__control/uploads', handle: ({ service }) => json(200, service.uploads) },
];
