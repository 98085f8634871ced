// The community feed: scripts with one file each, categories, comments and their likes. Browsing
// and downloading need no session; uploading, commenting and liking do, and only the uploader
// edits or deletes a script.
import { feedOf, includesText, isOwner, paged, readForm, stamp } from '../community-store.js';
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';

const CATEGORIES = [
  { value: 'script', label: 'Script' },
  { value: 'config', label: 'Config' },
  { value: 'tool', label: 'Araç' },
  { value: 'game', label: 'Oyun' },
  { value: 'web', label: 'Web' },
  { value: 'bot', label: 'Bot' },
  { value: 'other', label: 'Diğer' },
];
const FORM_FIELDS = ['title', 'description', 'category'];
const NOT_FOUND = 'Script bulunamadı';

function publicScript({ fileId, ...script }) {
  return script;
}

function publicComment({ likedBy, scriptId, ...comment }, user) {
  return { ...comment, likeCount: likedBy.length, isLiked: Boolean(user) && likedBy.includes(user.id) };
}

function withScript(handle) {
  return (context) => {
    const feed = feedOf(context.state);
    const script = feed.scripts.find((entry) => String(entry.id) === context.params.id);
    return script ? handle({ ...context, feed, script }) : error(404, NOT_FOUND);
  };
}

function formFields(fields) {
  const title = (fields.title ?? '').trim();
  const category = CATEGORIES.some((entry) => entry.value === fields.category) ? fields.category : 'other';
  return title ? { title, description: (fields.description ?? '').trim(), category } : null;
}

const newestFirst = (a, b) => b.id - a.id;

export default [
  { method: 'GET', path: '/api/community/categories', public: true, handle: () => json(200, CATEGORIES) },
  {
    method: 'GET',
    path: '/api/community',
    public: true,
    handle: ({ state, query }) => {
      const category = query.get('category');
      const list = feedOf(state)
        .scripts.filter((script) => !category || script.category === category)
        .filter((script) => includesText([script.title, script.description, script.fileName], query.get('search')))
        .sort(newestFirst);
      const { items, total, totalPages } = paged(list, query);
      return json(200, { scripts: items.map(publicScript), total, totalPages });
    },
  },
  {
    method: 'GET',
    path: '/api/community/mine',
    handle: ({ state, user }) => json(200, feedOf(state).scripts.filter((s) => isOwner(s, user)).sort(newestFirst).map(publicScript)),
  },
  {
    method: 'POST',
    path: '/api/community',
    handle: (context) => {
      const { fields, file, reply } = readForm(context, FORM_FIELDS);
      if (reply) return reply;
      const checked = formFields(fields);
      if (!checked) return error(400, 'Başlık gerekli');
      const feed = feedOf(context.state);
      const script = {
        id: feed.nextId++, ...checked, fileName: file.fileName, fileSize: file.size, fileId: file.fileId,
        downloadCount: 0, commentCount: 0, authorName: context.user.username, createdAt: stamp(), userId: context.user.id,
      };
      feed.scripts.push(script);
      return json(200, publicScript(script));
    },
  },
  {
    method: 'GET',
    path: '/api/community/:id',
    public: true,
    handle: withScript(({ feed, script, user }) =>
      json(200, {
        ...publicScript(script),
        comments: feed.comments.filter((c) => c.scriptId === script.id).sort(newestFirst).map((c) => publicComment(c, user)),
      })),
  },
  {
    method: 'PUT',
    path: '/api/community/:id',
    handle: withScript((context) => {
      const { script, user } = context;
      if (!isOwner(script, user)) return error(403, 'Bu script senin değil');
      const { fields, file, reply } = readForm(context, FORM_FIELDS, { fileOptional: true });
      if (reply) return reply;
      const checked = formFields(fields);
      if (!checked) return error(400, 'Başlık gerekli');
      Object.assign(script, checked);
      if (file) Object.assign(script, { fileName: file.fileName, fileSize: file.size, fileId: file.fileId });
      return json(200, publicScript(script));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/community/:id',
    handle: withScript(({ feed, script, user }) => {
      if (!isOwner(script, user)) return error(403, 'Bu script senin değil');
      feed.scripts = feed.scripts.filter((entry) => entry !== script);
      feed.comments = feed.comments.filter((comment) => comment.scriptId !== script.id);
      return json(200, { deleted: true });
    }),
  },
  {
    method: 'GET',
    path: '/api/community/:id/download',
    public: true,
    handle: withScript(({ request, script, service }) => {
      const blob = service.blobs.get(script.fileId);
      if (!blob) return error(404, 'Dosya bulunamadı');
      const reply = rangeReply(request.headers.range, { ...blob, fileName: script.fileName });
      // A resumed download (a Range from a later byte) is the same download.
      if (reply.status === 200 || /^bytes=0-/.test(request.headers.range ?? '')) script.downloadCount += 1;
      return reply;
    }),
  },
  {
    method: 'POST',
    path: '/api/community/:id/comments',
    handle: withScript(({ feed, script, user, body }) => {
      const text = typeof body?.comment === 'string' ? body.comment.trim() : '';
      if (!text) return error(400, 'Yorum boş olamaz');
      const comment = { id: feed.nextId++, scriptId: script.id, authorName: user.username, createdAt: stamp(), comment: text, likedBy: [] };
      feed.comments.push(comment);
      script.commentCount += 1;
      return json(200, publicComment(comment, user));
    }),
  },
  {
    method: 'POST',
    path: '/api/community/comments/:id/like',
    handle: ({ state, params, user }) => {
      const comment = feedOf(state).comments.find((entry) => String(entry.id) === params.id);
      if (!comment) return error(404, 'Yorum bulunamadı');
      const liked = !comment.likedBy.includes(user.id);
      comment.likedBy = liked ? [...comment.likedBy, user.id] : comment.likedBy.filter((id) => id !== user.id);
      return json(200, { liked, likeCount: comment.likedBy.length });
    },
  },
];
