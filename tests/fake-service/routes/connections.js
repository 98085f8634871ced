// Saved connection profiles (SSH, database, Redis). Each user sees and deletes only their own;
// ids are numbers given out in order, the list is in the order of saving.
import { error, json } from '../reply.js';

const TYPES = new Set(['ssh', 'database', 'redis']);

function ownedBy(state, user) {
  return state.connections.filter((profile) => profile.userId === user.id);
}

function visible(profile) {
  const { userId: _owner, ...shown } = profile;
  return shown;
}

export default [
  {
    method: 'GET',
    path: '/api/connections/type/:type',
    handle: ({ state, params, user }) =>
      json(200, ownedBy(state, user).filter((profile) => profile.type === params.type).map(visible)),
  },
  {
    method: 'POST',
    path: '/api/connections',
    handle: ({ state, body, user }) => {
      if (!body || !TYPES.has(body.type)) return error(400, 'Geçersiz bağlantı türü');
      if (typeof body.name !== 'string' || !body.name.trim()) return error(400, 'Ad gerekli');
      const data = body.connectionData;
      if (!data || typeof data !== 'object' || Array.isArray(data)) return error(400, 'Bağlantı bilgisi gerekli');
      const id = state.connections.reduce((top, profile) => Math.max(top, profile.id), 0) + 1;
      const profile = { id, userId: user.id, type: body.type, name: body.name, connectionData: data };
      state.connections.push(profile);
      return json(201, visible(profile));
    },
  },
  {
    method: 'DELETE',
    path: '/api/connections/:id',
    handle: ({ state, params, user }) => {
      const at = state.connections.findIndex((profile) => String(profile.id) === params.id && profile.userId === user.id);
      if (at < 0) return error(404, 'Bağlantı bulunamadı');
      state.connections.splice(at, 1);
      return json(200, { success: true });
    },
  },
];
