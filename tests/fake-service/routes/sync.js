// The service's folder-sync API (/api/sync/*) for tests of the sync engine: users with bearer
// tokens, devices with keys and fingerprints, a content-addressed block store that checks every
// block's hash, one tree per device (nodes with versions, deleted nodes in the trash), the commit
// rules, the change feed read by `seq`, shares that other users mirror (and, in "rw" mode, commit
// into with `targetDeviceId`). Failures (status, delay, dropped connection, truncated body) are
// injected with the shared control endpoint POST /__control/failures.
//
// Every /api/sync route wants a valid bearer token (401 otherwise); the device routes also want
// X-Sync-Device and X-Sync-Key of a live device of that user (401 otherwise). The notification
// hub hears what the real service announces: SyncChanged and SyncConflict {path} after commits,
// SyncDeviceAdded {name}, SyncDeviceRevoked, SyncRootsChanged, SyncShareAdded {ownerUsername, path}.
// A signed-in user of the account routes (ayse, a sign-in from the page) is a sync user as well.
// The page's own endpoints: device rename and demotion (with a code by e-mail or TOTP, or none),
// the tree by folder, versions, revert, restore, conflict resolution, trash, activity, settings,
// ignore rules per device, and shares by and with the user.
// Control:
//   POST /__control/sync/users {username}      → {id, username, token}
//   PUT  /__control/sync/revoke-policy {required, method, code}
//   PUT  /__control/sync/activity-shape {wrapped}  the activity answer as {changes} or a bare array
//   POST /__control/sync/interpose {deviceId, path, content, authorDeviceId}
//        before the next commit of that path, another device's version lands first (a conflict)
//   POST /__control/sync/seed {deviceId, folder, count}
//        puts `count` files "{folder}/f00000.txt"… straight into a device's tree, one version
//        each, outside the change feed (a large folder for the page's tree; no engine pulls it)
//   POST /__control/sync/refuse {deviceId, path} or {hash}, with {status, message}
//        a commit carrying that path into that device's tree, or a block check asking about
//        that hash, is answered with the status (as the real service does for, say, the hash
//        list of a file too large for it)
//   PUT  /__control/sync/ignore {defaults, global, device}
//   GET  /__control/sync/state                 → devices, nodes, versions, shares, feed, block count
import { createHash, randomBytes } from 'node:crypto';
import { accountsOf, findUser } from '../accounts.js';
import { bytes, error, json } from '../reply.js';

// The sync data of one service state; a reset of the service starts afresh.
const stores = new WeakMap();

function freshStore() {
  return {
    users: [], // {id, username, token}
    devices: [], // {id, userId, name, platform, slug, key, fingerprint, lastSeenAt, roots, mirrors, revoked}
    blocks: new Map(), // hash → Buffer
    nodes: [], // {id, deviceId, path, kind, headVersionId, isDeleted, hasConflict, deletedAt}
    versions: [], // {id, nodeId, hash, size, blocks, authorDeviceId, createdAt, conflict}
    feed: [], // NodeChange records as sent, each with its seq
    shares: [], // {id, ownerId, ownerUsername, targetUserId, deviceId, deviceSlug, path, kind, mode}
    ignore: { defaults: ['node_modules/', '.git/', '*.tmp'], global: [], device: [] },
    deviceIgnore: new Map(), // deviceId → rules of that device
    dirIds: new Map(), // "deviceId:path" → id of a folder (folders exist through their files)
    settings: { keepVersions: 20, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 },
    revokePolicy: { required: true, method: 'email', code: '123456' },
    activityWrapped: false,
    interpose: [], // {deviceId, path, content, authorDeviceId}
    refuse: [], // {deviceId, path} or {hash}, with {status, message}
    seq: 0,
    nextId: 1,
  };
}

export function store(state) {
  let s = stores.get(state);
  if (!s) {
    s = freshStore();
    stores.set(state, s);
  }
  return s;
}

export const sha256 = (data) => createHash('sha256').update(data).digest('hex');
export const isHash = (text) => typeof text === 'string' && /^[0-9a-f]{64}$/.test(text);

export function nextId(s) {
  return s.nextId++;
}

function userOf(s, request, service) {
  const match = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? '');
  if (!match) return null;
  const own = s.users.find((user) => user.token === match[1]);
  if (own) return own;
  // A user signed in through the account routes: one sync user per account, made on first use.
  const account = service?.userOf(match[1]);
  if (!account) return null;
  let user = s.users.find((u) => u.accountId === account.id);
  if (!user) {
    user = { id: nextId(s), username: account.username, token: null, accountId: account.id };
    s.users.push(user);
  }
  return user;
}

function deviceOf(s, request, user) {
  const id = Number(request.headers['x-sync-device']);
  const key = request.headers['x-sync-key'];
  if (!Number.isSafeInteger(id) || typeof key !== 'string') return null;
  return s.devices.find((d) => d.id === id && d.key === key && d.userId === user.id && !d.revoked) ?? null;
}

// Wraps a handler: the bearer token (and with `device`, the device credentials) must be valid.
export function guarded(handle, { device = false } = {}) {
  return (context) => {
    const s = store(context.state);
    const user = userOf(s, context.request, context.service);
    if (!user) return error(401, 'Unauthorized');
    let own = null;
    if (device) {
      own = deviceOf(s, context.request, user);
      if (!own) return error(401, 'Cihaz doğrulanamadı');
      own.lastSeenAt = new Date().toISOString();
    }
    return handle({ ...context, s, user, device: own });
  };
}

function slugify(name, s) {
  const base = String(name ?? 'device').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'device';
  let slug = base;
  for (let i = 2; s.devices.some((d) => d.slug === slug); i++) slug = `${base}-${i}`;
  return slug;
}

function publicDevice(d) {
  return {
    id: d.id,
    name: d.name,
    platform: d.platform,
    slug: d.slug,
    lastSeenAt: d.lastSeenAt,
    revoked: d.revoked,
    status: d.revoked ? 'revoked' : 'active',
    replacedDeviceId: d.replacedDeviceId ?? null,
  };
}

function nodeAt(s, deviceId, path) {
  return s.nodes.find((n) => n.deviceId === deviceId && n.path === path) ?? null;
}

function versionOf(s, id) {
  return s.versions.find((v) => v.id === id) ?? null;
}

export function notify(service, target, args) {
  service.hubs.get('/hubs/notifications')?.send(target, args);
}

function record(s, node, authorDeviceId) {
  const head = versionOf(s, node.headVersionId);
  s.seq += 1;
  s.feed.push({
    id: node.id,
    deviceId: node.deviceId,
    path: node.path,
    kind: node.kind,
    versionId: head?.id ?? null,
    size: head?.size ?? null,
    hash: head?.hash ?? null,
    isDeleted: node.isDeleted,
    hasConflict: node.hasConflict,
    authorDeviceId,
    seq: s.seq,
  });
}

// The devices whose trees the user sees: their own, and those holding shares made to them.
function visible(s, user, deviceId, path) {
  const device = s.devices.find((d) => d.id === deviceId);
  if (device?.userId === user.id) return true;
  return s.shares.some((share) => share.targetUserId === user.id && share.deviceId === deviceId && covers(share.path, path));
}

function covers(base, path) {
  return path === base || base === '' || path.startsWith(`${base.replace(/\/+$/, '')}/`);
}

function newVersion(s, node, change, authorDeviceId, conflict = false) {
  const version = {
    id: nextId(s),
    nodeId: node.id,
    hash: change.hash,
    size: change.size ?? 0,
    blocks: change.blocks ?? [],
    authorDeviceId,
    createdAt: new Date().toISOString(),
    conflict,
  };
  s.versions.push(version);
  return version;
}

function commitOne(s, change, ns, author) {
  const path = change.path;
  if (typeof path !== 'string' || path === '' || path.startsWith('/') || path.split('/').includes('..')) {
    return { path: String(path), status: 'invalid', message: 'Geçersiz yol' };
  }
  if (change.delete === true) {
    const node = nodeAt(s, ns, path);
    if (node && !node.isDeleted) {
      node.isDeleted = true;
      node.deletedAt = new Date().toISOString();
      record(s, node, author);
    }
    return { path, status: 'ok', nodeId: node?.id ?? null, versionId: node?.headVersionId ?? null };
  }
  let source = null;
  if (typeof change.movedFrom === 'string') {
    source = nodeAt(s, ns, change.movedFrom);
    const head = source && versionOf(s, source.headVersionId);
    // A move is a commit of the source: one based on a version that is no longer its head would
    // erase what changed since. Like a stale commit it is not applied; nothing changes, and the
    // answer names the version it was based on and the head, so the mover can take the head
    // along. No conflict version is kept: the moved content is the base, a version already.
    if (head && !source.isDeleted && (change.baseVersionId ?? null) !== head.id) {
      return {
        path,
        status: 'conflict',
        nodeId: source.id,
        versionId: change.baseVersionId ?? null,
        headVersionId: head.id,
        message: 'Taşınan dosya bu arada değişti',
      };
    }
    if (head && !change.blocks) {
      change = { ...change, hash: change.hash ?? head.hash, size: change.size ?? head.size, blocks: head.blocks };
    }
  }
  const blocks = Array.isArray(change.blocks) ? change.blocks : [];
  const missing = blocks.filter((hash) => !s.blocks.has(hash));
  if (missing.length > 0) return { path, status: 'missing_blocks', missingBlocks: missing };
  const content = Buffer.concat(blocks.map((hash) => s.blocks.get(hash)));
  if (!isHash(change.hash) || sha256(content) !== change.hash) {
    return { path, status: 'invalid', message: 'Bloklar dosya özetiyle uyuşmuyor' };
  }
  const change2 = { ...change, size: content.length, blocks };
  let node = nodeAt(s, ns, path);
  if (source && !source.isDeleted && source !== node) {
    source.isDeleted = true;
    source.deletedAt = new Date().toISOString();
    record(s, source, author);
  }
  if (!node) {
    node = { id: nextId(s), deviceId: ns, path, kind: 'file', headVersionId: null, isDeleted: false, hasConflict: false };
    s.nodes.push(node);
  }
  const head = versionOf(s, node.headVersionId);
  if (!node.isDeleted && head && head.hash === change2.hash) {
    return { path, status: 'ok', nodeId: node.id, versionId: head.id };
  }
  // A new version when nothing was there, the node was deleted, or the writer saw the head.
  const base = change2.baseVersionId ?? null;
  if (!head || node.isDeleted || base === head.id) {
    const version = newVersion(s, node, change2, author);
    node.headVersionId = version.id;
    node.isDeleted = false;
    record(s, node, author);
    return { path, status: 'ok', nodeId: node.id, versionId: version.id };
  }
  // Somebody else changed it meanwhile: keep this content as a conflict version beside the head.
  const version = newVersion(s, node, change2, author, true);
  node.hasConflict = true;
  record(s, node, author);
  return { path, status: 'conflict', nodeId: node.id, versionId: version.id, headVersionId: head.id };
}

function nodeById(s, id) {
  return s.nodes.find((n) => n.id === id) ?? null;
}

function syncUserOfAccount(s, account) {
  let user = s.users.find((u) => u.accountId === account.id);
  if (!user) {
    user = { id: nextId(s), username: account.username, token: null, accountId: account.id };
    s.users.push(user);
  }
  return user;
}

const baseNameOf = (path) => path.split('/').filter(Boolean).at(-1) ?? path;

// A node's versions, oldest first, as the page reads them.
function versionsOf(s, node) {
  const list = s.versions.filter((v) => v.nodeId === node.id);
  return list.map(({ blocks, ...v }, i) => {
    const author = s.devices.find((d) => d.id === v.authorDeviceId);
    const owner = author && s.users.find((u) => u.id === author.userId);
    return {
      ...v,
      versionNo: i + 1,
      authorDeviceName: author?.name ?? null,
      authorUsername: owner?.username ?? null,
      note: v.note ?? null,
      isCurrent: v.id === node.headVersionId,
      isDelete: false,
      isConflict: v.conflict === true && !v.resolved,
    };
  });
}

// Every version by id and each node's versions in the order they were made, in one pass, so a
// listing of thousands of nodes does not search all versions once per node.
function versionIndex(s) {
  const byId = new Map();
  const byNode = new Map();
  for (const version of s.versions) {
    byId.set(version.id, version);
    const list = byNode.get(version.nodeId);
    if (list) list.push(version);
    else byNode.set(version.nodeId, [version]);
  }
  return { byId, byNode };
}

function pageNode(s, node, index = versionIndex(s)) {
  const head = index.byId.get(node.headVersionId) ?? null;
  const list = index.byNode.get(node.id) ?? [];
  return {
    ...node,
    name: baseNameOf(node.path),
    hash: head?.hash ?? null,
    versionId: head?.id ?? null,
    size: head?.size ?? 0,
    mtime: head?.createdAt ?? null,
    updatedAt: node.deletedAt ?? head?.createdAt ?? null,
    versionNo: head ? list.indexOf(head) + 1 : 0,
    authorDeviceId: head?.authorDeviceId ?? null,
  };
}

function dirId(s, deviceId, path) {
  const key = `${deviceId}:${path}`;
  if (!s.dirIds.has(key)) s.dirIds.set(key, nextId(s));
  return s.dirIds.get(key);
}

// The direct children of `path` in a device's tree: files, and folders implied by deeper files.
function childrenOf(s, deviceId, path, includeDeleted) {
  const prefix = path ? `${path.replace(/\/+$/, '')}/` : '';
  const files = [];
  const dirs = new Map();
  const index = versionIndex(s);
  for (const node of s.nodes) {
    if (node.deviceId !== deviceId || !node.path.startsWith(prefix)) continue;
    if (node.isDeleted && !includeDeleted) continue;
    const rest = node.path.slice(prefix.length);
    const slash = rest.indexOf('/');
    if (slash < 0) files.push(pageNode(s, node, index));
    else {
      const dirPath = prefix + rest.slice(0, slash);
      if (!dirs.has(dirPath)) {
        dirs.set(dirPath, { id: dirId(s, deviceId, dirPath), deviceId, path: dirPath, name: rest.slice(0, slash), kind: 'dir', hasConflict: false });
      }
    }
  }
  return [...dirs.values(), ...files];
}

function pageShare(s, share) {
  const device = s.devices.find((d) => d.id === share.deviceId);
  const target = s.users.find((u) => u.id === share.targetUserId);
  return {
    ...share,
    deviceName: device?.name ?? '',
    friendUsername: target?.username ?? '',
    sinceVersionNo: share.sinceVersionNo ?? 1,
  };
}

// A version written by the service itself (revert, restore, resolve) from existing content.
function serviceVersion(s, node, from, { conflict = false, note = null } = {}) {
  const version = {
    id: nextId(s),
    nodeId: node.id,
    hash: from.hash,
    size: from.size,
    blocks: from.blocks,
    authorDeviceId: null,
    createdAt: new Date().toISOString(),
    conflict,
    note,
  };
  s.versions.push(version);
  return version;
}

// A version that another device commits just before this commit of the same path.
function interpose(s, ns, change) {
  const at = s.interpose.findIndex((x) => x.deviceId === ns && x.path === change?.path);
  if (at < 0) return;
  const [plan] = s.interpose.splice(at, 1);
  const node = nodeAt(s, ns, plan.path);
  if (!node) return;
  const bytes = Buffer.from(plan.content);
  const hash = sha256(bytes);
  s.blocks.set(hash, bytes);
  const version = newVersion(s, node, { hash, size: bytes.length, blocks: [hash] }, plan.authorDeviceId ?? null);
  node.headVersionId = version.id;
  record(s, node, plan.authorDeviceId ?? null);
}

function ownNode(s, user, id) {
  const node = nodeById(s, id);
  const owner = node && s.devices.find((d) => d.id === node.deviceId);
  if (!node) return null;
  return owner?.userId === user.id || visible(s, user, node.deviceId, node.path) ? node : null;
}

function copyPath(path, deviceName) {
  const slash = path.lastIndexOf('/');
  const dir = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const mark = ` (${deviceName})`;
  return dir + (dot > 0 ? `${name.slice(0, dot)}${mark}${name.slice(dot)}` : name + mark);
}

// The n-th name tried for a file: the name itself for 0, else "base (n).ext", the extension
// starting at the last dot (a leading dot starts none), as files placed on a computer are named.
function numberedPath(path, n) {
  if (n === 0) return path;
  const slash = path.lastIndexOf('/');
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  return `${path.slice(0, slash + 1)}${stem} (${n})${ext}`;
}

// The first of `path` and its numbered forms that no live file of the tree holds.
function freePath(s, deviceId, path) {
  for (let n = 0; ; n++) {
    const candidate = numberedPath(path, n);
    const there = nodeAt(s, deviceId, candidate);
    if (!there || there.isDeleted) return candidate;
  }
}

function sharedRw(s, user, deviceId, path) {
  return s.shares.some(
    (share) => share.targetUserId === user.id && share.deviceId === deviceId && share.mode === 'rw' && covers(share.path, path),
  );
}

const routes = [
  {
    method: 'POST',
    path: '/api/sync/devices',
    handle: guarded(({ s, user, body, service }) => {
      if (!body || typeof body.name !== 'string' || typeof body.fingerprint !== 'string') return error(400, 'Eksik alan');
      if (body.replaceDeviceId != null) {
        const old = s.devices.find((d) => d.id === body.replaceDeviceId && d.userId === user.id);
        if (old) {
          old.revoked = true;
          notify(service, 'SyncDeviceRevoked', []);
        }
      }
      const device = {
        id: nextId(s),
        replacedDeviceId: body.replaceDeviceId ?? null,
        userId: user.id,
        name: body.name,
        platform: body.platform ?? 'linux',
        slug: slugify(body.name, s),
        key: randomBytes(24).toString('hex'),
        fingerprint: body.fingerprint,
        lastSeenAt: new Date().toISOString(),
        roots: [],
        mirrors: [],
        revoked: false,
      };
      s.devices.push(device);
      notify(service, 'SyncDeviceAdded', [{ name: device.name }]);
      return json(200, { device: publicDevice(device), deviceKey: device.key });
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/devices',
    // Demoted devices stay in the list, marked "revoked".
    handle: guarded(({ s, user }) => json(200, s.devices.filter((d) => d.userId === user.id).map(publicDevice))),
  },
  {
    method: 'POST',
    path: '/api/sync/devices/resume',
    handle: guarded(({ s, user, body }) => {
      const device = s.devices.find((d) => d.userId === user.id && !d.revoked && d.fingerprint === body?.fingerprint);
      return json(200, device ? { found: true, device: { id: device.id, name: device.name } } : { found: false });
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/devices/:id/rekey',
    handle: guarded(({ s, user, params, body }) => {
      const device = s.devices.find((d) => d.id === Number(params.id) && d.userId === user.id && !d.revoked);
      if (!device) return error(404, 'Cihaz bulunamadı');
      if (device.fingerprint !== body?.fingerprint) return error(403, 'Parmak izi uyuşmuyor');
      device.key = randomBytes(24).toString('hex');
      return json(200, { deviceKey: device.key, device: { slug: device.slug, name: device.name } });
    }),
  },
  ...['roots', 'mirrors'].flatMap((what) => [
    {
      method: 'GET',
      path: `/api/sync/devices/:id/${what}`,
      handle: guarded(({ s, user, params }) => {
        const device = s.devices.find((d) => d.id === Number(params.id) && d.userId === user.id);
        return device ? json(200, device[what]) : error(404, 'Cihaz bulunamadı');
      }),
    },
    {
      method: 'PUT',
      path: `/api/sync/devices/:id/${what}`,
      handle: guarded(({ params, body, device, service }) => {
        if (device.id !== Number(params.id)) return error(403, 'Başka cihaz');
        if (!Array.isArray(body)) return error(400, 'Liste bekleniyor');
        device[what] = body;
        if (what === 'roots') notify(service, 'SyncRootsChanged', []);
        return json(200, body);
      }, { device: true }),
    },
  ]),
  {
    method: 'GET',
    path: '/api/sync/ignore',
    handle: guarded(({ s, user, query }) => {
      const id = query.get('deviceId');
      if (id === null) return json(200, { ...s.ignore, device: [] });
      const device = s.devices.find((d) => d.id === Number(id) && d.userId === user.id);
      if (!device) return error(404, 'Cihaz bulunamadı');
      return json(200, { ...s.ignore, device: s.deviceIgnore.get(device.id) ?? s.ignore.device });
    }),
  },
  {
    method: 'PUT',
    path: '/api/sync/ignore',
    handle: guarded(({ s, user, query, body, service }) => {
      if (!Array.isArray(body) || !body.every((rule) => typeof rule === 'string')) return error(400, 'Kural listesi bekleniyor');
      const id = query.get('deviceId');
      if (id === null) s.ignore = { ...s.ignore, global: body };
      else {
        const device = s.devices.find((d) => d.id === Number(id) && d.userId === user.id);
        if (!device) return error(404, 'Cihaz bulunamadı');
        s.deviceIgnore.set(device.id, body);
      }
      notify(service, 'SyncIgnoreChanged', []);
      return json(200, body);
    }),
  },
  { method: 'POST', path: '/api/sync/heartbeat', handle: guarded(() => json(200, { ok: true }), { device: true }) },
  {
    method: 'POST',
    path: '/api/sync/blocks/check',
    handle: guarded(({ s, body }) => {
      if (!body || !Array.isArray(body.hashes)) return error(400, 'hashes bekleniyor');
      if (body.hashes.length > 5000) return error(413, 'En fazla 5000 özet');
      const refusal = s.refuse.find((r) => r.hash !== undefined && body.hashes.includes(r.hash));
      if (refusal) return error(refusal.status, refusal.message);
      return json(200, { missing: body.hashes.filter((hash) => !s.blocks.has(hash)) });
    }, { device: true }),
  },
  {
    method: 'PUT',
    path: '/api/sync/blocks/:hash',
    handle: guarded(({ s, params, rawBody }) => {
      if (!isHash(params.hash)) return error(400, 'Geçersiz özet');
      if (rawBody.length > 4 * 1024 * 1024) return error(413, 'Blok 4 MiB sınırını aşıyor');
      if (sha256(rawBody) !== params.hash) return error(400, 'Blok özeti uyuşmuyor');
      s.blocks.set(params.hash, Buffer.from(rawBody));
      return json(200, { ok: true });
    }, { device: true }),
  },
  {
    method: 'POST',
    path: '/api/sync/commit',
    handle: guarded(({ s, user, device, body, service }) => {
      if (!body || !Array.isArray(body.changes)) return error(400, 'changes bekleniyor');
      if (body.changes.length > 1000) return error(413, 'En fazla 1000 değişiklik');
      const ns = body.targetDeviceId ?? device.id;
      const ownTree = s.devices.some((d) => d.id === ns && d.userId === user.id && !d.revoked);
      if (!ownTree && !body.changes.every((c) => sharedRw(s, user, ns, String(c?.path ?? '')))) {
        return error(403, 'Bu ağaca yazma izni yok');
      }
      const refusal = s.refuse.find(
        (r) => r.path !== undefined && r.deviceId === ns && body.changes.some((c) => c?.path === r.path),
      );
      if (refusal) return error(refusal.status, refusal.message);
      for (const change of body.changes) interpose(s, ns, change);
      const results = body.changes.map((change) => commitOne(s, change ?? {}, ns, device.id));
      if (results.some((r) => r.status === 'ok')) notify(service, 'SyncChanged', []);
      for (const r of results) if (r.status === 'conflict') notify(service, 'SyncConflict', [{ path: r.path }]);
      return json(200, { seq: s.seq, results });
    }, { device: true }),
  },
  {
    method: 'GET',
    path: '/api/sync/changes',
    handle: guarded(({ s, user, query }) => {
      const since = Number(query.get('since') ?? '0');
      const limit = Math.min(Math.max(Number(query.get('limit') ?? '500'), 1), 500);
      const mine = s.feed.filter((c) => c.seq > since && visible(s, user, c.deviceId, c.path));
      const page = mine.slice(0, limit);
      const more = mine.length > limit;
      return json(200, { changes: page, more, seq: more ? page.at(-1).seq : Math.max(since, s.seq) });
    }, { device: true }),
  },
  {
    method: 'GET',
    path: '/api/sync/versions/:id/download',
    handle: guarded(({ s, user, params }) => {
      const version = versionOf(s, Number(params.id));
      const node = version && s.nodes.find((n) => n.id === version.nodeId);
      if (!node || !visible(s, user, node.deviceId, node.path)) return error(404, 'Sürüm bulunamadı');
      return bytes(200, Buffer.concat(version.blocks.map((hash) => s.blocks.get(hash))));
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/devices/:id/tree',
    handle: guarded(({ s, user, params }) => {
      const id = Number(params.id);
      const nodes = s.nodes.filter((n) => n.deviceId === id && !n.isDeleted && visible(s, user, id, n.path));
      return json(200, nodes.map((n) => ({ ...n, version: versionOf(s, n.headVersionId) })));
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/nodes/:id/versions',
    handle: guarded(({ s, user, params }) => {
      const node = s.nodes.find((n) => n.id === Number(params.id));
      if (!node || !visible(s, user, node.deviceId, node.path)) return error(404, 'Dosya bulunamadı');
      return json(200, versionsOf(s, node).reverse());
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/trash',
    handle: guarded(({ s, user }) => {
      const mine = new Set(s.devices.filter((d) => d.userId === user.id).map((d) => d.id));
      const index = versionIndex(s);
      return json(200, s.nodes.filter((n) => n.isDeleted && mine.has(n.deviceId)).map((n) => pageNode(s, n, index)));
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/trash/:id/restore',
    handle: guarded(({ s, user, params, device }) => {
      const node = s.nodes.find((n) => n.id === Number(params.id) && n.isDeleted);
      const owner = node && s.devices.find((d) => d.id === node.deviceId);
      if (!node || owner?.userId !== user.id) return error(404, 'Çöpte bulunamadı');
      node.isDeleted = false;
      record(s, node, device?.id ?? null);
      return json(200, node);
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/shares',
    handle: guarded(({ s, user, body, service }) => {
      // The page names a node and a friend's account id; the engine tests a device, a path and a user name.
      const node = body?.nodeId != null ? nodeById(s, Number(body.nodeId)) : null;
      const request = node ? { ...body, deviceId: node.deviceId, path: node.path, kind: node.kind } : body;
      const device = s.devices.find((d) => d.id === request?.deviceId && d.userId === user.id && !d.revoked);
      const friend = body?.friendUserId != null ? findUser(accountsOf(service), (u) => u.id === Number(body.friendUserId)) : null;
      const target = friend ? syncUserOfAccount(s, friend) : s.users.find((u) => u.username === request?.targetUsername);
      if (!device || !target || typeof request.path !== 'string') return error(400, 'Geçersiz paylaşım');
      body = request;
      const share = {
        id: nextId(s),
        ownerId: user.id,
        ownerUsername: user.username,
        targetUserId: target.id,
        deviceId: device.id,
        deviceSlug: device.slug,
        path: body.path,
        kind: body.kind === 'file' ? 'file' : 'dir',
        mode: body.mode === 'rw' ? 'rw' : 'ro',
      };
      s.shares.push(share);
      notify(service, 'SyncShareAdded', [{ ownerUsername: user.username, path: share.path }]);
      return json(200, share);
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/shares',
    handle: guarded(({ s, user }) =>
      json(200, {
        byMe: s.shares.filter((share) => share.ownerId === user.id).map((share) => pageShare(s, share)),
        withMe: s.shares.filter((share) => share.targetUserId === user.id).map((share) => pageShare(s, share)),
      }),
    ),
  },
  {
    method: 'PATCH',
    path: '/api/sync/devices/:id',
    handle: guarded(({ s, user, params, body }) => {
      const device = s.devices.find((d) => d.id === Number(params.id) && d.userId === user.id);
      if (!device) return error(404, 'Cihaz bulunamadı');
      if (typeof body?.name !== 'string' || !body.name.trim()) return error(400, 'Ad gerekli');
      device.name = body.name.trim();
      return json(200, publicDevice(device));
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/devices/:id/revoke/request',
    handle: guarded(({ s, user, params }) => {
      const device = s.devices.find((d) => d.id === Number(params.id) && d.userId === user.id && !d.revoked);
      if (!device) return error(404, 'Cihaz bulunamadı');
      const { required, method } = s.revokePolicy;
      return json(200, { maskedEmail: `${user.username.slice(0, 1)}***@example.com`, required, method });
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/devices/:id/revoke',
    handle: guarded(({ s, user, params, body, service }) => {
      const device = s.devices.find((d) => d.id === Number(params.id) && d.userId === user.id && !d.revoked);
      if (!device) return error(404, 'Cihaz bulunamadı');
      if (s.revokePolicy.required && body?.code !== s.revokePolicy.code) return error(400, 'Kod hatalı');
      device.revoked = true;
      notify(service, 'SyncDeviceRevoked', []);
      return json(200, { ok: true });
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/nodes',
    handle: guarded(({ s, user, query }) => {
      const deviceId = Number(query.get('deviceId'));
      const path = query.get('path') ?? '';
      if (!s.devices.some((d) => d.id === deviceId && (d.userId === user.id || visible(s, user, deviceId, path)))) {
        return error(404, 'Cihaz bulunamadı');
      }
      return json(200, childrenOf(s, deviceId, path, query.get('includeDeleted') === 'true'));
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/nodes/:id/revert',
    handle: guarded(({ s, user, params, body, service }) => {
      const node = ownNode(s, user, Number(params.id));
      const from = node && s.versions.find((v) => v.id === Number(body?.versionId) && v.nodeId === node.id);
      if (!node || !from) return error(404, 'Sürüm bulunamadı');
      node.headVersionId = serviceVersion(s, node, from).id;
      node.isDeleted = false;
      record(s, node, null);
      notify(service, 'SyncChanged', []);
      return json(200, pageNode(s, node));
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/nodes/:id/restore',
    handle: guarded(({ s, user, params, body, service }) => {
      const node = ownNode(s, user, Number(params.id));
      if (!node || !node.isDeleted) return error(404, 'Çöpte bulunamadı');
      if (body?.versionId != null) {
        const from = s.versions.find((v) => v.id === Number(body.versionId) && v.nodeId === node.id);
        if (!from) return error(404, 'Sürüm bulunamadı');
        if (from.id !== node.headVersionId) node.headVersionId = serviceVersion(s, node, from).id;
      }
      node.isDeleted = false;
      node.deletedAt = null;
      record(s, node, null);
      notify(service, 'SyncChanged', []);
      return json(200, pageNode(s, node));
    }),
  },
  {
    method: 'POST',
    path: '/api/sync/versions/:id/resolve',
    handle: guarded(({ s, user, params, body, service }) => {
      const version = versionOf(s, Number(params.id));
      const node = version && ownNode(s, user, version.nodeId);
      if (!node || !version.conflict || version.resolved) return error(404, 'Çakışma bulunamadı');
      const action = body?.action;
      if (action === 'keep_both') {
        const author = s.devices.find((d) => d.id === version.authorDeviceId);
        // A copy never replaces another: a second keep-both takes the next free name.
        const path = freePath(s, node.deviceId, copyPath(node.path, author?.name ?? 'kopya'));
        let copy = nodeAt(s, node.deviceId, path);
        if (!copy) {
          copy = { id: nextId(s), deviceId: node.deviceId, path, kind: 'file', headVersionId: null, isDeleted: false, hasConflict: false };
          s.nodes.push(copy);
        }
        copy.headVersionId = serviceVersion(s, copy, version).id;
        copy.isDeleted = false;
        record(s, copy, null);
      } else if (action === 'make_current') {
        node.headVersionId = serviceVersion(s, node, version).id;
      } else if (action !== 'take_theirs') {
        return error(400, 'Geçersiz işlem');
      }
      version.resolved = true;
      node.hasConflict = s.versions.some((v) => v.nodeId === node.id && v.conflict && !v.resolved);
      record(s, node, null);
      notify(service, 'SyncChanged', []);
      return json(200, { ok: true });
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/activity',
    handle: guarded(({ s, user, query }) => {
      const limit = Math.min(Math.max(Number(query.get('limit') ?? '50'), 1), 500);
      const mine = s.feed
        .filter((c) => visible(s, user, c.deviceId, c.path))
        .slice(-limit)
        .reverse()
        .map((c) => {
          const node = nodeById(s, c.id);
          const list = s.versions.filter((v) => v.nodeId === c.id);
          const versionNo = list.findIndex((v) => v.id === c.versionId) + 1;
          return { ...c, updatedAt: node?.deletedAt ?? versionOf(s, c.versionId)?.createdAt ?? null, versionNo };
        });
      return json(200, s.activityWrapped ? { changes: mine } : mine);
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/settings',
    handle: guarded(({ s }) => json(200, s.settings)),
  },
  {
    method: 'PUT',
    path: '/api/sync/settings',
    handle: guarded(({ s, body }) => {
      const keys = Object.keys(s.settings);
      for (const key of keys) {
        const value = body?.[key];
        if (value !== null && !(Number.isInteger(value) && value > 0)) return error(400, `${key}: sayı ya da null`);
      }
      s.settings = Object.fromEntries(keys.map((key) => [key, body[key]]));
      return json(200, s.settings);
    }),
  },
  {
    method: 'PATCH',
    path: '/api/sync/shares/:id',
    handle: guarded(({ s, user, params, body }) => {
      const share = s.shares.find((x) => x.id === Number(params.id) && x.ownerId === user.id);
      if (!share) return error(404, 'Paylaşım bulunamadı');
      if (body?.mode !== 'ro' && body?.mode !== 'rw') return error(400, 'Geçersiz mod');
      share.mode = body.mode;
      return json(200, pageShare(s, share));
    }),
  },
  {
    method: 'DELETE',
    path: '/api/sync/shares/:id',
    handle: guarded(({ s, user, params }) => {
      const at = s.shares.findIndex((x) => x.id === Number(params.id) && (x.ownerId === user.id || x.targetUserId === user.id));
      if (at < 0) return error(404, 'Paylaşım bulunamadı');
      s.shares.splice(at, 1);
      return json(200, { ok: true });
    }),
  },
  {
    method: 'PUT',
    path: '/__control/sync/revoke-policy',
    handle: ({ state, body }) => {
      const s = store(state);
      s.revokePolicy = { ...s.revokePolicy, ...body };
      return json(200, s.revokePolicy);
    },
  },
  {
    method: 'PUT',
    path: '/__control/sync/activity-shape',
    handle: ({ state, body }) => {
      store(state).activityWrapped = body?.wrapped === true;
      return json(200, { wrapped: store(state).activityWrapped });
    },
  },
  {
    method: 'POST',
    path: '/__control/sync/interpose',
    handle: ({ state, body }) => {
      if (typeof body?.path !== 'string' || typeof body?.content !== 'string') return error(400, 'path ve content bekleniyor');
      store(state).interpose.push({ deviceId: Number(body.deviceId), path: body.path, content: body.content, authorDeviceId: body.authorDeviceId ?? null });
      return json(200, { pending: store(state).interpose.length });
    },
  },
  {
    method: 'POST',
    path: '/__control/sync/seed',
    handle: ({ state, body }) => {
      const s = store(state);
      const deviceId = Number(body?.deviceId);
      const count = Number(body?.count);
      if (typeof body?.folder !== 'string' || !Number.isInteger(count) || count < 1) return error(400, 'deviceId, folder ve count bekleniyor');
      for (let i = 0; i < count; i++) {
        const path = `${body.folder}/f${String(i).padStart(5, '0')}.txt`;
        const content = Buffer.from(`dosya ${i}`);
        const hash = sha256(content);
        s.blocks.set(hash, content);
        const node = { id: nextId(s), deviceId, path, kind: 'file', headVersionId: null, isDeleted: false, hasConflict: false };
        s.nodes.push(node);
        node.headVersionId = newVersion(s, node, { hash, size: content.length, blocks: [hash] }, deviceId).id;
      }
      return json(200, { count });
    },
  },
  {
    method: 'POST',
    path: '/__control/sync/users',
    handle: ({ state, body }) => {
      const s = store(state);
      if (typeof body?.username !== 'string') return error(400, 'username bekleniyor');
      const user = { id: nextId(s), username: body.username, token: randomBytes(16).toString('hex') };
      s.users.push(user);
      // A signed-in session of the service as a whole, so the user's token opens every /api route.
      state.sessions[user.token] = { id: user.id, username: user.username };
      return json(200, user);
    },
  },
  {
    // Drops the failure rules bound to {token}, leaving those of other tests in place.
    method: 'POST',
    path: '/__control/sync/failures/clear',
    handle: ({ service, body }) => {
      service.failures = service.failures.filter((rule) => rule.token !== body?.token);
      return json(200, { failures: service.failures.length });
    },
  },
  {
    method: 'POST',
    path: '/__control/sync/refuse',
    handle: ({ state, body }) => {
      if (!body || typeof body.status !== 'number') return error(400, 'a refusal needs a "status"');
      store(state).refuse.push({ ...body });
      return json(200, body);
    },
  },
  {
    method: 'PUT',
    path: '/__control/sync/ignore',
    handle: ({ state, body }) => {
      store(state).ignore = body;
      return json(200, body);
    },
  },
  {
    method: 'GET',
    path: '/__control/sync/state',
    handle: ({ state }) => {
      const s = store(state);
      return json(200, {
        devices: s.devices,
        nodes: s.nodes,
        versions: s.versions,
        shares: s.shares,
        feed: s.feed,
        seq: s.seq,
        blocks: s.blocks.size,
      });
    },
  },
];

export default routes;
