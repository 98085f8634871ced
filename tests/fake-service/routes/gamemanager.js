// Game-project manager: projects per user with owner, admin and maintainer members and their
// flags, the API key, languages, platforms, friends that can be added, version sets, error
// codes, warnings and the maintenance mode; and the five public endpoints a game client calls
// with the project key. Every answer is {data, message} (errors {error}).
//
// State (state.gamemanager, created on first use, replaceable via /__control/state/gamemanager):
// {nextId, projects: [{id, name, description, domain, isActive, ownerId, apiKey, languages,
// platforms, createdAt, members: [{id, userId, role, invitedAt, ...flags}], versions: [...],
// errors: [...], warnings: [...], maintenance}], friends: {userId: [friend user ids]}}.
//
// Check rule of the public `check` endpoint: the key must name an active project; during
// maintenance it answers {maintenance: true, message}; otherwise the version is valid when the
// platform's set lists it, and the answer carries that row's server (domain, else the project's).
import { randomBytes } from 'node:crypto';
import { error, json } from '../reply.js';
import { findUser } from '../accounts.js';

const FLAGS = [
  'canViewVersions', 'canEditVersions', 'canAddVersions', 'canViewErrors', 'canEditErrors', 'canAddErrors',
  'canViewWarnings', 'canEditWarnings', 'canAddWarnings', 'canViewMaintenance', 'canEditMaintenance',
  'canViewLanguages', 'canEditLanguages', 'canViewPlatforms', 'canEditPlatforms', 'canUseApiTester',
];

const now = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
const newKey = () => `gm_${randomBytes(16).toString('hex')}`;
const ok = (data, message = '') => json(200, { data, message });

function games(state) {
  state.gamemanager ??= { nextId: 1, projects: [], friends: { 1: [2], 2: [1] } };
  return state.gamemanager;
}

function nextId(store) {
  const id = store.nextId;
  store.nextId += 1;
  return id;
}

function usernameOf(state, userId) {
  return findUser(state.accounts, (u) => u.id === userId)?.username ?? null;
}

// The caller's standing in a project: owner or a member record; null without access.
function standing(project, userId) {
  if (project.ownerId === userId) return { isOwner: true, role: 'owner', flags: Object.fromEntries(FLAGS.map((f) => [f, true])), canAddMembers: true };
  const member = project.members.find((m) => m.userId === userId);
  if (!member) return null;
  const flags = Object.fromEntries(FLAGS.map((f) => [f, member.role === 'admin' || Boolean(member[f])]));
  return { isOwner: false, role: member.role, flags, canAddMembers: member.role === 'admin' || Boolean(member.canAddMembers) };
}

function view(project, who) {
  return {
    id: project.id,
    name: project.name,
    description: project.description,
    domain: project.domain,
    isActive: project.isActive,
    isOwner: who.isOwner,
    role: who.role,
    apiKey: project.apiKey,
    languages: project.languages,
    platforms: project.platforms,
    createdAt: project.createdAt,
    versionCount: project.versions.length,
    errorCount: project.errors.length,
    memberCount: project.members.length,
    maintenanceEnabled: project.maintenance.isEnabled,
    canAddMembers: who.canAddMembers,
    ...who.flags,
  };
}

// Wraps a project route: finds the project and the caller's standing; `need` is the flag (or
// "owner", "manage") the route requires.
function inProject(need, handle) {
  return (context) => {
    const store = games(context.state);
    const project = store.projects.find((p) => p.id === Number(context.params.id));
    const who = project && standing(project, context.user.id);
    if (!project || !who) return error(404, 'Proje bulunamadı');
    const allowed =
      !need ||
      (need === 'owner' ? who.isOwner : need === 'admin' ? who.isOwner || who.role === 'admin' : need === 'manage' ? who.canAddMembers : who.flags[need]);
    if (!allowed) return error(403, 'Bu işlem için yetkin yok');
    return handle({ ...context, store, project, who });
  };
}

function memberView(state, member) {
  return { ...member, username: usernameOf(state, member.userId), avatarFileId: null };
}

function pickFlags(body) {
  return Object.fromEntries(FLAGS.map((f) => [f, Boolean(body?.[f])]));
}

// One list of entries (errors or warnings) with create, update (merging the fields it carries)
// and delete.
function entryRoutes(name, keyField, flags) {
  const base = `/api/gamemanager/projects/:id/${name}`;
  return [
    { method: 'GET', path: base, handle: inProject(flags.view, ({ project }) => ok(project[name])) },
    {
      method: 'POST',
      path: base,
      handle: inProject(flags.add, ({ store, project, body }) => {
        if (!String(body?.[keyField] ?? '').trim()) return error(400, `${keyField} gerekli`);
        const entry = { isActive: true, messages: {}, platforms: null, defaultLanguage: project.languages[0], ...body, id: nextId(store) };
        project[name].push(entry);
        return ok(entry, 'Eklendi');
      }),
    },
    {
      method: 'PUT',
      path: `${base}/:entryId`,
      handle: inProject(flags.edit, ({ project, params, body }) => {
        const entry = project[name].find((e) => e.id === Number(params.entryId));
        if (!entry) return error(404, 'Kayıt bulunamadı');
        const { id: _id, ...fields } = body ?? {};
        Object.assign(entry, fields);
        return ok(entry, 'Güncellendi');
      }),
    },
    {
      method: 'DELETE',
      path: `${base}/:entryId`,
      handle: inProject(flags.edit, ({ project, params }) => {
        const index = project[name].findIndex((e) => e.id === Number(params.entryId));
        if (index < 0) return error(404, 'Kayıt bulunamadı');
        project[name].splice(index, 1);
        return ok(null, 'Silindi');
      }),
    },
  ];
}

function validRows(rows) {
  return Array.isArray(rows) && rows.length > 0 && rows.every((r) => String(r?.version ?? '').trim());
}

function publicProject(state, query) {
  const key = query.get('key') ?? '';
  const project = games(state).projects.find((p) => p.apiKey === key);
  if (!project) return { reply: error(401, 'Geçersiz API anahtarı') };
  if (!project.isActive) return { reply: error(403, 'Proje pasif') };
  return { project };
}

function textIn(messages, language, fallback) {
  return messages?.[language] ?? messages?.[fallback] ?? Object.values(messages ?? {})[0] ?? { title: '', description: '' };
}

function forPlatform(entry, platform) {
  return entry.isActive && (!platform || entry.platforms === null || entry.platforms?.includes(platform));
}

function publicEndpoint(name, answer) {
  return {
    method: 'GET',
    path: `/api/gamemanager/${name}`,
    public: true,
    handle: ({ state, query }) => {
      const found = publicProject(state, query);
      if (found.reply) return found.reply;
      return json(200, { success: true, data: answer(found.project, query), message: '' });
    },
  };
}

function maintenanceAnswer(project, query) {
  const m = project.maintenance;
  const text = textIn(m.messages, query.get('language'), m.defaultLanguage);
  const fill = (s) => String(s ?? '').replace(/\{(\w+)\}/g, (all, k) => (k in m.variables ? m.variables[k] : all));
  return { enabled: m.isEnabled, title: fill(text.title), message: fill(text.description) };
}

export default [
  {
    method: 'GET',
    path: '/api/gamemanager/projects',
    handle: ({ state, user }) => {
      const list = games(state).projects.map((p) => [p, standing(p, user.id)]).filter(([, who]) => who);
      return ok(list.map(([p, who]) => view(p, who)));
    },
  },
  {
    method: 'POST',
    path: '/api/gamemanager/projects',
    handle: ({ state, user, body }) => {
      const name = String(body?.name ?? '').trim();
      if (!name) return error(400, 'Proje adı gerekli');
      const store = games(state);
      const project = {
        id: nextId(store),
        name,
        description: String(body?.description ?? ''),
        domain: String(body?.domain ?? ''),
        isActive: true,
        ownerId: user.id,
        apiKey: newKey(),
        languages: ['tr', 'en'],
        platforms: ['android', 'ios'],
        createdAt: now(),
        members: [],
        versions: [],
        errors: [],
        warnings: [],
        maintenance: { isEnabled: false, messages: {}, variables: {}, defaultLanguage: 'tr', bypassIps: [] },
      };
      store.projects.push(project);
      return ok(view(project, standing(project, user.id)), 'Proje oluşturuldu');
    },
  },
  { method: 'GET', path: '/api/gamemanager/projects/:id', handle: inProject(null, ({ project, who }) => ok(view(project, who))) },
  {
    method: 'PUT',
    path: '/api/gamemanager/projects/:id',
    handle: inProject('admin', ({ project, who, body }) => {
      if (body?.name !== undefined && !String(body.name).trim()) return error(400, 'Proje adı gerekli');
      for (const field of ['name', 'description', 'domain']) if (body?.[field] !== undefined) project[field] = String(body[field]);
      if (body?.isActive !== undefined) project.isActive = Boolean(body.isActive);
      return ok(view(project, who), 'Proje güncellendi');
    }),
  },
  {
    method: 'DELETE',
    path: '/api/gamemanager/projects/:id',
    handle: inProject('owner', ({ store, project }) => {
      store.projects = store.projects.filter((p) => p !== project);
      return ok(null, 'Proje silindi');
    }),
  },
  {
    method: 'POST',
    path: '/api/gamemanager/projects/:id/regenerate-key',
    handle: inProject('owner', ({ project }) => {
      project.apiKey = newKey();
      return ok({ apiKey: project.apiKey }, 'Anahtar yenilendi');
    }),
  },
  ...[
    ['languages', 'canEditLanguages'],
    ['platforms', 'canEditPlatforms'],
  ].map(([field, flag]) => ({
    method: 'PUT',
    path: `/api/gamemanager/projects/:id/${field}`,
    handle: inProject(flag, ({ project, body }) => {
      const list = body?.[field];
      if (!Array.isArray(list) || list.length === 0) return error(400, 'En az bir kayıt gerekli');
      project[field] = [...new Set(list.map((v) => String(v).trim().toLowerCase()).filter(Boolean))];
      return ok(project[field], 'Kaydedildi');
    }),
  })),
  {
    method: 'GET',
    path: '/api/gamemanager/projects/:id/members',
    handle: inProject(null, ({ state, project }) => ok(project.members.map((m) => memberView(state, m)))),
  },
  {
    method: 'GET',
    path: '/api/gamemanager/projects/:id/available-friends',
    handle: inProject('manage', ({ state, store, project, user, query }) => {
      const search = (query.get('search') ?? '').toLowerCase();
      const taken = new Set([project.ownerId, ...project.members.map((m) => m.userId)]);
      const friends = (store.friends[user.id] ?? [])
        .filter((id) => !taken.has(id))
        .map((id) => ({ userId: id, username: usernameOf(state, id), avatarFileId: null }))
        .filter((f) => f.username && f.username.toLowerCase().includes(search));
      return ok(friends);
    }),
  },
  {
    method: 'POST',
    path: '/api/gamemanager/projects/:id/members',
    handle: inProject('manage', ({ state, store, project, user, body }) => {
      const userId = Number(body?.userId);
      if (!(store.friends[user.id] ?? []).includes(userId)) return error(400, 'Sadece arkadaşların eklenebilir');
      if (userId === project.ownerId || project.members.some((m) => m.userId === userId)) return error(409, 'Zaten üye');
      const member = { id: nextId(store), userId, role: body?.role === 'admin' ? 'admin' : 'maintainer', invitedAt: now(), ...pickFlags(body) };
      project.members.push(member);
      return ok(memberView(state, member), 'Üye eklendi');
    }),
  },
  {
    method: 'PUT',
    path: '/api/gamemanager/projects/:id/members/:memberId',
    handle: inProject('manage', ({ state, project, params, body }) => {
      const member = project.members.find((m) => m.id === Number(params.memberId));
      if (!member) return error(404, 'Üye bulunamadı');
      Object.assign(member, pickFlags(body), { role: body?.role === 'admin' ? 'admin' : 'maintainer' });
      return ok(memberView(state, member), 'Üye güncellendi');
    }),
  },
  {
    method: 'DELETE',
    path: '/api/gamemanager/projects/:id/members/:memberId',
    handle: inProject('manage', ({ project, params }) => {
      const before = project.members.length;
      project.members = project.members.filter((m) => m.id !== Number(params.memberId));
      if (project.members.length === before) return error(404, 'Üye bulunamadı');
      return ok(null, 'Üye çıkarıldı');
    }),
  },
  { method: 'GET', path: '/api/gamemanager/projects/:id/versions', handle: inProject('canViewVersions', ({ project }) => ok(project.versions)) },
  {
    method: 'POST',
    path: '/api/gamemanager/projects/:id/versions',
    handle: inProject('canAddVersions', ({ store, project, body }) => {
      const platform = String(body?.platform ?? '').trim();
      if (!platform) return error(400, 'Platform gerekli');
      if (!validRows(body?.versions)) return error(400, 'Her satırda sürüm numarası olmalı');
      if (project.versions.some((s) => s.platform === platform)) return error(409, 'Bu platformun sürümleri zaten var');
      const set = { id: nextId(store), platform, updatedAt: now(), versions: body.versions };
      project.versions.push(set);
      return ok(set, 'Kaydedildi');
    }),
  },
  {
    method: 'PUT',
    path: '/api/gamemanager/projects/:id/versions/:setId',
    handle: inProject('canEditVersions', ({ project, params, body }) => {
      const set = project.versions.find((s) => s.id === Number(params.setId));
      if (!set) return error(404, 'Kayıt bulunamadı');
      if (!validRows(body?.versions)) return error(400, 'Her satırda sürüm numarası olmalı');
      Object.assign(set, { versions: body.versions, updatedAt: now() });
      return ok(set, 'Kaydedildi');
    }),
  },
  {
    method: 'DELETE',
    path: '/api/gamemanager/projects/:id/versions/:setId',
    handle: inProject('canEditVersions', ({ project, params }) => {
      project.versions = project.versions.filter((s) => s.id !== Number(params.setId));
      return ok(null, 'Silindi');
    }),
  },
  ...entryRoutes('errors', 'code', { view: 'canViewErrors', edit: 'canEditErrors', add: 'canAddErrors' }),
  ...entryRoutes('warnings', 'title', { view: 'canViewWarnings', edit: 'canEditWarnings', add: 'canAddWarnings' }),
  {
    method: 'GET',
    path: '/api/gamemanager/projects/:id/maintenance',
    handle: inProject('canViewMaintenance', ({ project }) => ok(project.maintenance)),
  },
  {
    method: 'PUT',
    path: '/api/gamemanager/projects/:id/maintenance',
    handle: inProject('canEditMaintenance', ({ project, body }) => {
      const m = body ?? {};
      project.maintenance = {
        isEnabled: Boolean(m.isEnabled),
        messages: m.messages ?? {},
        variables: m.variables ?? {},
        defaultLanguage: m.defaultLanguage ?? project.languages[0],
        bypassIps: Array.isArray(m.bypassIps) ? m.bypassIps : [],
      };
      return ok(project.maintenance, 'Bakım modu kaydedildi');
    }),
  },
  publicEndpoint('check', (project, query) => {
    if (project.maintenance.isEnabled) return { valid: false, maintenance: true, ...maintenanceAnswer(project, query) };
    const set = project.versions.find((s) => s.platform === query.get('platform'));
    const row = set?.versions.find((r) => r.version === query.get('version'));
    if (!row) return { valid: false, maintenance: false };
    return { valid: true, maintenance: false, server: { domain: row.domain || project.domain, port: row.port, isDomain: row.isDomain } };
  }),
  publicEndpoint('config', (project, query) => {
    const set = project.versions.find((s) => s.platform === query.get('platform'));
    return { platform: query.get('platform'), versions: set?.versions ?? [], languages: project.languages };
  }),
  publicEndpoint('errors', (project, query) =>
    project.errors
      .filter((e) => forPlatform(e, query.get('platform')))
      .map((e) => ({ code: e.code, ...textIn(e.messages, query.get('language'), e.defaultLanguage) })),
  ),
  publicEndpoint('warnings', (project, query) =>
    project.warnings
      .filter((w) => forPlatform(w, query.get('platform')))
      .map((w) => ({ severity: w.severity, ...textIn(w.messages, query.get('language'), w.defaultLanguage) })),
  ),
  publicEndpoint('maintenance', (project, query) => maintenanceAnswer(project, query)),
];
