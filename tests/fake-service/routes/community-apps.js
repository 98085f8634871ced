// The community app store: apps with icon, cover and media, versions with per-platform files,
// rated comments and their likes. Browsing, images and file downloads need no session; the rest
// does, and only an app's author changes it.
import { includesText, isOwner, paged, readForm, stamp, storeOf } from '../community-store.js';
import { rangeReply } from '../ranges.js';
import { error, json } from '../reply.js';

const CATEGORIES = [
  { id: 1, name: 'Geliştirici Araçları' },
  { id: 2, name: 'Oyunlar' },
  { id: 3, name: 'Sistem' },
];
const PLATFORMS = ['windows', 'linux', 'macos'];
const MEDIA_TYPES = ['screenshot', 'video'];
const NOT_FOUND = 'Uygulama bulunamadı';
const NOT_YOURS = 'Bu uygulama senin değil';

function publicApp(store, app) {
  const { userId, ...rest } = app;
  const versions = store.versions.filter((version) => version.appId === app.id);
  return {
    ...rest,
    categoryName: CATEGORIES.find((category) => category.id === app.categoryId)?.name ?? null,
    latestVersion: versions.at(-1)?.version ?? null,
    media: store.media.filter((media) => media.appId === app.id).map(({ id, mediaType }) => ({ id, mediaType })),
    commentCount: store.comments.filter((comment) => comment.appId === app.id).length,
  };
}

function publicVersion(store, version) {
  return {
    id: version.id,
    version: version.version,
    changelog: version.changelog,
    createdAt: version.createdAt,
    files: store.files
      .filter((file) => file.versionId === version.id)
      .map(({ id, fileName, fileSize, fileType, platform }) => ({ id, fileName, fileSize, fileType, platform })),
  };
}

function publicComment({ likedBy, appId, ...comment }, user) {
  return { ...comment, likeCount: likedBy.length, isLiked: Boolean(user) && likedBy.includes(user.id) };
}

const find = (list, id) => list.find((entry) => String(entry.id) === String(id));

// The app of `:id`; `mine` refuses everybody but its author.
function withApp(handle, { mine = false } = {}) {
  return (context) => {
    const store = storeOf(context.state);
    const app = find(store.apps, context.params.id);
    if (!app) return error(404, NOT_FOUND);
    if (mine && !isOwner(app, context.user)) return error(403, NOT_YOURS);
    return handle({ ...context, store, app });
  };
}

function appFields(body) {
  if (!body || typeof body !== 'object') return null;
  const name = typeof body.name === 'string' ? body.name.trim() : '';
  if (!name) return null;
  const text = (value) => (typeof value === 'string' ? value : '');
  const categoryId = CATEGORIES.some((category) => category.id === Number(body.categoryId)) ? Number(body.categoryId) : null;
  return {
    name, shortDescription: text(body.shortDescription), description: text(body.description), categoryId,
    repoUrl: text(body.repoUrl), websiteUrl: text(body.websiteUrl),
  };
}

function blobReply(request, service, fileId, fileName) {
  const blob = service.blobs.get(fileId);
  if (!blob) return error(404, 'Dosya bulunamadı');
  return rangeReply(request.headers.range, fileName ? { ...blob, fileName } : blob);
}

const SORTS = {
  newest: (a, b) => b.id - a.id,
  downloads: (a, b) => b.downloadCount - a.downloadCount || b.id - a.id,
  comments: (a, b) => b.commentCount - a.commentCount || b.id - a.id,
};

function imageRoute(kind) {
  const key = `${kind}FileId`;
  return [
    {
      method: 'POST',
      path: `/api/community-apps/:id/${kind}`,
      handle: withApp((context) => {
        const { file, reply } = readForm(context, []);
        if (reply) return reply;
        context.app[key] = file.fileId;
        return json(200, { fileId: file.fileId });
      }, { mine: true }),
    },
    {
      method: 'GET',
      path: `/api/community-apps/:id/${kind}`,
      public: true,
      handle: withApp(({ request, service, app }) => (app[key] ? blobReply(request, service, app[key]) : error(404, 'Görsel yok'))),
    },
  ];
}

export default [
  { method: 'GET', path: '/api/community-apps/categories', public: true, handle: () => json(200, CATEGORIES) },
  {
    method: 'GET',
    path: '/api/community-apps/my-apps',
    handle: ({ state, user }) => {
      const store = storeOf(state);
      return json(200, store.apps.filter((app) => isOwner(app, user)).sort(SORTS.newest).map((app) => publicApp(store, app)));
    },
  },
  {
    method: 'GET',
    path: '/api/community-apps',
    public: true,
    handle: ({ state, query }) => {
      const store = storeOf(state);
      const categoryId = query.get('categoryId');
      const list = store.apps
        .map((app) => publicApp(store, app))
        .filter((app) => !categoryId || String(app.categoryId) === categoryId)
        .filter((app) => includesText([app.name, app.shortDescription, app.description], query.get('search')))
        .sort(SORTS[query.get('sort')] ?? SORTS.newest);
      const { items, totalPages } = paged(list, query);
      return json(200, { apps: items, totalPages });
    },
  },
  {
    method: 'POST',
    path: '/api/community-apps',
    handle: ({ state, user, body }) => {
      const fields = appFields(body);
      if (!fields) return error(400, 'İsim gerekli');
      const store = storeOf(state);
      const app = {
        id: store.nextId++, ...fields, authorName: user.username, userId: user.id, downloadCount: 0,
        iconFileId: null, coverFileId: null, createdAt: stamp(),
      };
      store.apps.push(app);
      return json(200, publicApp(store, app));
    },
  },
  { method: 'GET', path: '/api/community-apps/:id', public: true, handle: withApp(({ store, app }) => json(200, publicApp(store, app))) },
  {
    method: 'PUT',
    path: '/api/community-apps/:id',
    handle: withApp(({ store, app, body }) => {
      const fields = appFields(body);
      if (!fields) return error(400, 'İsim gerekli');
      Object.assign(app, fields);
      return json(200, publicApp(store, app));
    }, { mine: true }),
  },
  {
    method: 'DELETE',
    path: '/api/community-apps/:id',
    handle: withApp(({ store, app }) => {
      const versionIds = store.versions.filter((version) => version.appId === app.id).map((version) => version.id);
      store.apps = store.apps.filter((entry) => entry !== app);
      store.versions = store.versions.filter((version) => version.appId !== app.id);
      store.files = store.files.filter((file) => !versionIds.includes(file.versionId));
      store.media = store.media.filter((media) => media.appId !== app.id);
      store.comments = store.comments.filter((comment) => comment.appId !== app.id);
      return json(200, { deleted: true });
    }, { mine: true }),
  },
  ...imageRoute('icon'),
  ...imageRoute('cover'),
  {
    method: 'POST',
    path: '/api/community-apps/:id/media',
    handle: withApp((context) => {
      const { fields, file, reply } = readForm(context, ['mediaType']);
      if (reply) return reply;
      if (!MEDIA_TYPES.includes(fields.mediaType)) return error(400, 'Geçersiz medya türü');
      const media = { id: context.store.nextId++, appId: context.app.id, mediaType: fields.mediaType, fileId: file.fileId };
      context.store.media.push(media);
      return json(200, { id: media.id, mediaType: media.mediaType });
    }, { mine: true }),
  },
  {
    method: 'GET',
    path: '/api/community-apps/media/:id/serve',
    public: true,
    handle: ({ state, params, request, service }) => {
      const media = find(storeOf(state).media, params.id);
      return media ? blobReply(request, service, media.fileId) : error(404, 'Medya bulunamadı');
    },
  },
  {
    method: 'DELETE',
    path: '/api/community-apps/media/:id',
    handle: ({ state, params, user }) => {
      const store = storeOf(state);
      const media = find(store.media, params.id);
      if (!media) return error(404, 'Medya bulunamadı');
      if (!isOwner(find(store.apps, media.appId), user)) return error(403, NOT_YOURS);
      store.media = store.media.filter((entry) => entry !== media);
      return json(200, { deleted: true });
    },
  },
  {
    method: 'GET',
    path: '/api/community-apps/:id/versions',
    public: true,
    handle: withApp(({ store, app }) =>
      json(200, store.versions.filter((v) => v.appId === app.id).reverse().map((v) => publicVersion(store, v)))),
  },
  {
    method: 'POST',
    path: '/api/community-apps/:id/versions',
    handle: withApp(({ store, app, body }) => {
      const version = typeof body?.version === 'string' ? body.version.trim() : '';
      if (!version) return error(400, 'Sürüm no gerekli');
      if (store.versions.some((v) => v.appId === app.id && v.version === version)) return error(409, 'Bu sürüm zaten var');
      const record = { id: store.nextId++, appId: app.id, version, changelog: typeof body.changelog === 'string' ? body.changelog : '', createdAt: stamp() };
      store.versions.push(record);
      return json(200, publicVersion(store, record));
    }, { mine: true }),
  },
  {
    method: 'DELETE',
    path: '/api/community-apps/:id/versions/:versionId',
    handle: withApp(({ store, app, params }) => {
      const version = store.versions.find((v) => v.appId === app.id && String(v.id) === params.versionId);
      if (!version) return error(404, 'Sürüm bulunamadı');
      store.versions = store.versions.filter((entry) => entry !== version);
      store.files = store.files.filter((file) => file.versionId !== version.id);
      return json(200, { deleted: true });
    }, { mine: true }),
  },
  {
    method: 'POST',
    path: '/api/community-apps/versions/:versionId/files',
    handle: (context) => {
      const store = storeOf(context.state);
      const version = find(store.versions, context.params.versionId);
      if (!version) return error(404, 'Sürüm bulunamadı');
      if (!isOwner(find(store.apps, version.appId), context.user)) return error(403, NOT_YOURS);
      const { fields, file, reply } = readForm(context, ['fileType', 'platform']);
      if (reply) return reply;
      if (fields.platform && !PLATFORMS.includes(fields.platform)) return error(400, 'Geçersiz platform');
      const record = {
        id: store.nextId++, versionId: version.id, fileName: file.fileName, fileSize: file.size, fileId: file.fileId,
        fileType: fields.fileType || 'archive', platform: fields.platform ?? '',
      };
      store.files.push(record);
      return json(200, { id: record.id, fileName: record.fileName, fileSize: record.fileSize, fileType: record.fileType, platform: record.platform });
    },
  },
  {
    method: 'DELETE',
    path: '/api/community-apps/files/:id',
    handle: ({ state, params, user }) => {
      const store = storeOf(state);
      const file = find(store.files, params.id);
      if (!file) return error(404, 'Dosya bulunamadı');
      if (!isOwner(find(store.apps, find(store.versions, file.versionId)?.appId), user)) return error(403, NOT_YOURS);
      store.files = store.files.filter((entry) => entry !== file);
      return json(200, { deleted: true });
    },
  },
  {
    method: 'GET',
    path: '/api/community-apps/files/:id/download',
    public: true,
    handle: ({ state, params, request, service }) => {
      const store = storeOf(state);
      const file = find(store.files, params.id);
      if (!file) return error(404, 'Dosya bulunamadı');
      const reply = blobReply(request, service, file.fileId, file.fileName);
      const app = find(store.apps, find(store.versions, file.versionId)?.appId);
      if (app && reply.status === 200) app.downloadCount += 1;
      return reply;
    },
  },
  {
    method: 'GET',
    path: '/api/community-apps/:id/comments',
    public: true,
    handle: withApp(({ store, app, query, user }) => {
      const list = store.comments.filter((comment) => comment.appId === app.id).sort((a, b) => b.id - a.id);
      const { items, total, totalPages } = paged(list, query);
      return json(200, { comments: items.map((comment) => publicComment(comment, user)), total, totalPages });
    }),
  },
  {
    method: 'POST',
    path: '/api/community-apps/:id/comments',
    handle: withApp(({ store, app, user, body }) => {
      const text = typeof body?.comment === 'string' ? body.comment.trim() : '';
      if (!text) return error(400, 'Yorum boş olamaz');
      const rating = body.rating;
      if (rating !== undefined && rating !== null && !(Number.isInteger(rating) && rating >= 1 && rating <= 5)) {
        return error(400, 'Puan 1 ile 5 arasında olmalı');
      }
      const comment = { id: store.nextId++, appId: app.id, username: user.username, comment: text, rating: rating ?? null, createdAt: stamp(), likedBy: [] };
      store.comments.push(comment);
      return json(200, publicComment(comment, user));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/community-apps/comments/:id',
    handle: ({ state, params, user }) => {
      const store = storeOf(state);
      const comment = find(store.comments, params.id);
      if (!comment) return error(404, 'Yorum bulunamadı');
      if (comment.username !== user.username) return error(403, 'Bu yorum senin değil');
      store.comments = store.comments.filter((entry) => entry !== comment);
      return json(200, { deleted: true });
    },
  },
  {
    method: 'POST',
    path: '/api/community-apps/comments/:id/like',
    handle: ({ state, params, user }) => {
      const comment = find(storeOf(state).comments, params.id);
      if (!comment) return error(404, 'Yorum bulunamadı');
      const liked = !comment.likedBy.includes(user.id);
      comment.likedBy = liked ? [...comment.likedBy, user.id] : comment.likedBy.filter((id) => id !== user.id);
      return json(200, { liked, likeCount: comment.likedBy.length });
    },
  },
];
