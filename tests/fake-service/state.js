// Everything the fake service answers from, in one plain object that tests change through the
// control endpoints (PUT /__control/state/<key>). `initialState()` is what a reset restores.
import { initialAccounts } from './accounts.js';

export function initialState() {
  return {
    // Users, sessions, tokens and codes of the account routes (accounts.js).
    accounts: initialAccounts(),
    // Module gating document of GET /api/app-modules: an object, or a bare list of names.
    modules: { disabled: [], message: '', updatedAt: '2024-01-31T12:00:00Z' },
    // The latest release. The update check compares `current` with `version`; the manifest
    // /updates/latest.json is built from the same record (`platforms`: platform → {url, signature}).
    release: {
      version: '0.1.0',
      pubDate: '2024-01-31T12:00:00Z',
      notes: '',
      hard: false,
      minSupported: null,
      platforms: {},
    },
    // Package files served under /updates/files/<name>, as base64 text.
    files: {},
    // The user's storage, as GET /api/storage/search sees it.
    storage: [],
    // Storage items shared with friends (friend-share-store.js): {id, ownerId, targetUserId,
    // itemType, itemId, canView, canDownload, canAdd, canDelete, syncMode, hidden, createdAt}.
    shares: [],
    // Signed-in sessions: bearer token → user ({id, username}). Routes under /api/ that are not
    // marked public answer 401 to a request without one of these tokens, as do the hubs.
    sessions: {},
    // Voice chat (routes/voicechat.js, voice-server.js): `credentials` user id → {apiKey,
    // apiSecret}, made at the first token request; `rooms` {roomId, password (null for none),
    // maxUsers, users: [{userId, displayName, avatarFileId, isSpeaking, isMuted, badge}]}.
    voice: { credentials: {}, rooms: [] },
    // Saved connection profiles of every user: {id, userId, type, name, connectionData}.
    connections: [],
  };
}
