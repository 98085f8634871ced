// Another sync device of a fake-service user, acting through the service's own API: it registers
// and commits whole files, as a second computer would.

import assert from 'node:assert/strict';
import { sha256 } from './bytes.js';

// Registers the device `name` for the user of `token` at the fake service at `url`; answers
// {id, key, slug, commit(path, content) → {versionId, hash}}.
export async function otherSyncDevice(url, token, name) {
  async function call(method, path, { device, body, raw } = {}) {
    const headers = { authorization: `Bearer ${token}` };
    if (device) {
      headers['x-sync-device'] = String(device.id);
      headers['x-sync-key'] = device.key;
    }
    let payload;
    if (raw !== undefined) {
      headers['content-type'] = 'application/octet-stream';
      payload = raw;
    } else if (body !== undefined) {
      headers['content-type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    const response = await fetch(`${url}${path}`, { method, headers, body: payload });
    const text = await response.text();
    assert.ok(response.ok, `${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }
  const answer = await call('POST', '/api/sync/devices', {
    body: { name, platform: 'linux', replaceDeviceId: null, fingerprint: `fp-${name}` },
  });
  const device = { id: answer.device.id, key: answer.deviceKey, slug: answer.device.slug };
  device.commit = async (path, content) => {
    const bytes = Buffer.from(content);
    const hash = sha256(bytes);
    await call('PUT', `/api/sync/blocks/${hash}`, { device, raw: bytes });
    const result = await call('POST', '/api/sync/commit', {
      device,
      body: {
        targetDeviceId: null,
        changes: [{ path, kind: 'file', size: bytes.length, hash, blocks: [hash], mtime: '2024-01-31T12:00:00Z' }],
      },
    });
    assert.equal(result.results[0].status, 'ok');
    return { versionId: result.results[0].versionId, hash };
  };
  return device;
}
