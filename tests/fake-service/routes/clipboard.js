// The service's clipboard pool (/api/sync/clipboard*): items that the user's sync devices put
// there (texts whole, images and files as blocks of the sync block store), listed newest first,
// fetched, downloaded and deleted one by one, by device or all at once. Every change is announced
// on the notification hub: ClipboardAdded with the new item, ClipboardRemoved with {id} for one
// item or {deviceId, count} for the cleared items of a device. Lists and the hub carry only the
// first PREVIEW_CHARS characters of a long text, marked `textTruncated`; fetching the item by id
// gives it whole. Creating an item needs the device credentials; the rest the bearer token only.
import { error, json } from '../reply.js';
import { guarded, isHash, nextId, notify, sha256, store } from './sync.js';

export const PREVIEW_CHARS = 1000;

function pool(s) {
  s.clipboard ??= [];
  return s.clipboard;
}

function ownDeviceIds(s, user) {
  return new Set(s.devices.filter((d) => d.userId === user.id).map((d) => d.id));
}

function whole(item) {
  return { ...item, textTruncated: item.kind === 'text' ? false : null };
}

function preview(item) {
  if (item.kind !== 'text') return whole(item);
  const chars = [...item.text];
  if (chars.length <= PREVIEW_CHARS) return whole(item);
  return { ...item, text: chars.slice(0, PREVIEW_CHARS).join(''), textTruncated: true };
}

function findOwn(s, user, id) {
  const mine = ownDeviceIds(s, user);
  return pool(s).find((item) => item.id === Number(id) && mine.has(item.deviceId)) ?? null;
}

function contentOf(s, item) {
  if (item.kind === 'text') return Buffer.from(item.text, 'utf8');
  return Buffer.concat(item.blocks.map((hash) => s.blocks.get(hash)));
}

export default [
  {
    method: 'POST',
    path: '/api/sync/clipboard',
    handle: guarded(({ s, device, body, service }) => {
      const kind = body?.kind;
      const item = {
        id: nextId(s),
        deviceId: device.id,
        deviceName: device.name,
        kind,
        mime: null,
        fileName: null,
        size: 0,
        hash: null,
        createdAt: new Date().toISOString(),
        text: null,
        textTruncated: null,
        blocks: null,
      };
      if (kind === 'text') {
        if (typeof body.text !== 'string') return error(400, 'Metin bekleniyor');
        Object.assign(item, { mime: 'text/plain', text: body.text, size: Buffer.byteLength(body.text), hash: sha256(body.text) });
      } else if (kind === 'image' || kind === 'file') {
        const blocks = body.blocks;
        if (!Array.isArray(blocks) || !blocks.every(isHash)) return error(400, 'Bloklar bekleniyor');
        if (blocks.some((hash) => !s.blocks.has(hash))) return error(400, 'Eksik blok');
        const content = Buffer.concat(blocks.map((hash) => s.blocks.get(hash)));
        if (sha256(content) !== body.hash) return error(400, 'Bloklar özetle uyuşmuyor');
        Object.assign(item, {
          mime: typeof body.mime === 'string' ? body.mime : 'application/octet-stream',
          fileName: typeof body.fileName === 'string' ? body.fileName : null,
          size: content.length,
          hash: body.hash,
          blocks,
        });
      } else {
        return error(400, 'Geçersiz tür');
      }
      pool(s).push(item);
      notify(service, 'ClipboardAdded', [preview(item)]);
      return json(200, preview(item));
    }, { device: true }),
  },
  {
    method: 'GET',
    path: '/api/sync/clipboard',
    handle: guarded(({ s, user, query }) => {
      const mine = ownDeviceIds(s, user);
      const device = query.get('deviceId');
      const before = query.get('before');
      const limit = Math.min(Math.max(Number(query.get('limit') ?? '100') || 100, 1), 500);
      const items = pool(s)
        .filter((item) => mine.has(item.deviceId))
        .filter((item) => device === null || item.deviceId === Number(device))
        .filter((item) => before === null || item.id < Number(before))
        .sort((a, b) => b.id - a.id)
        .slice(0, limit);
      return json(200, items.map(preview));
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/clipboard/:id',
    handle: guarded(({ s, user, params }) => {
      const item = findOwn(s, user, params.id);
      return item ? json(200, whole(item)) : error(404, 'Pano öğesi bulunamadı');
    }),
  },
  {
    method: 'GET',
    path: '/api/sync/clipboard/:id/download',
    handle: guarded(({ s, user, params, query }) => {
      const item = findOwn(s, user, params.id);
      if (!item) return error(404, 'Pano öğesi bulunamadı');
      const body = contentOf(s, item);
      const name = encodeURIComponent(item.fileName ?? (item.kind === 'text' ? 'pano.txt' : 'dosya'));
      return {
        status: 200,
        headers: {
          'content-type': item.mime ?? 'application/octet-stream',
          'content-length': String(body.length),
          'content-disposition': `${query.get('inline') === 'true' ? 'inline' : 'attachment'}; filename*=UTF-8''${name}`,
        },
        body,
      };
    }),
  },
  {
    method: 'DELETE',
    path: '/api/sync/clipboard/:id',
    handle: guarded(({ s, user, params, service }) => {
      const item = findOwn(s, user, params.id);
      if (!item) return error(404, 'Pano öğesi bulunamadı');
      s.clipboard = pool(s).filter((other) => other !== item);
      notify(service, 'ClipboardRemoved', [{ id: item.id }]);
      return json(200, { ok: true });
    }),
  },
  {
    method: 'DELETE',
    path: '/api/sync/clipboard',
    handle: guarded(({ s, user, query, service }) => {
      const mine = ownDeviceIds(s, user);
      const device = query.get('deviceId');
      const removed = pool(s).filter((item) => mine.has(item.deviceId) && (device === null || item.deviceId === Number(device)));
      s.clipboard = pool(s).filter((item) => !removed.includes(item));
      const counts = new Map();
      for (const item of removed) counts.set(item.deviceId, (counts.get(item.deviceId) ?? 0) + 1);
      for (const [deviceId, count] of counts) notify(service, 'ClipboardRemoved', [{ deviceId, count }]);
      return json(200, { count: removed.length });
    }),
  },
];
