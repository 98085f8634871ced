// Control endpoints for tests: change what the service answers, inject failures, read the
// requests it saw, and make a hub send a message. Never part of the real service.
import { error, json } from '../reply.js';

function hubOf(service, name) {
  return service.hubs.get(`/hubs/${name}`);
}

export default [
  {
    method: 'POST',
    path: '/__control/reset',
    handle: ({ service }) => {
      service.reset();
    },
  },
  {
    method: 'GET',
    path: '/__control/state',
    handle: ({ state }) => json(200, state),
  },
  {
    // Replaces one part of the state, e.g. PUT /__control/state/modules {"disabled": ["server"]}.
    method: 'PUT',
    path: '/__control/state/:key',
    handle: ({ state, params, body }) => {
      if (!Object.hasOwn(state, params.key)) return error(404, `unknown state key ${params.key}`);
      if (body === undefined) return error(400, 'a JSON body is required');
      state[params.key] = body;
      return json(200, state[params.key]);
    },
  },
  {
    // A failure rule: {path (exact, or a prefix ending in "*"), method?, token? (only requests
    // with this bearer token; null: only requests without one), status?, body? (an object as JSON, a string as HTML), headers?,
    // delayMs?, hold? (kept until POST /__control/failures/release, then served as the rest of
    // the rule says), drop?, dropAnswer? (the request is served, then the connection is cut
    // before its answer), truncate? (text sent before the connection is cut), times? (how many
    // requests it applies to; all when absent)}.
    method: 'POST',
    path: '/__control/failures',
    handle: ({ service, body }) => {
      if (!body || typeof body.path !== 'string') return error(400, 'a failure needs a "path"');
      service.failures.push({ ...body });
      return json(200, { failures: service.failures.length });
    },
  },
  {
    // Lets every request held by a rule go on: {held} says how many there were.
    method: 'POST',
    path: '/__control/failures/release',
    handle: ({ service }) => json(200, { held: service.releaseHeld() }),
  },
  {
    method: 'GET',
    path: '/__control/failures/held',
    handle: ({ service }) => json(200, { held: service.held.count }),
  },
  {
    method: 'DELETE',
    path: '/__control/failures',
    handle: ({ service }) => {
      service.failures = [];
    },
  },
  {
    // A signed-in session: the body is its user ({id, username}); see state.sessions.
    method: 'PUT',
    path: '/__control/sessions/:token',
    handle: ({ state, params, body }) => {
      if (!body || typeof body !== 'object') return error(400, 'a session needs its user');
      state.sessions[params.token] = body;
      return json(200, { token: params.token, user: body });
    },
  },
  {
    method: 'GET',
    path: '/__control/requests',
    handle: ({ service }) => json(200, service.requests),
  },
  {
    method: 'GET',
    path: '/__control/hubs/:hub',
    handle: ({ service, params }) => {
      const hub = hubOf(service, params.hub);
      if (!hub) return error(404, `no hub ${params.hub}`);
      const connections = hub.describe();
      return json(200, { clients: connections.length, connections });
    },
  },
  {
    // {target, arguments, connection?}: the hub invokes `target` with `arguments` on every
    // connected client, or on the connection with that id.
    method: 'POST',
    path: '/__control/hubs/:hub/send',
    handle: ({ service, params, body }) => {
      const hub = hubOf(service, params.hub);
      if (!hub) return error(404, `no hub ${params.hub}`);
      if (!body || typeof body.target !== 'string') return error(400, 'a message needs a "target"');
      return json(200, { delivered: hub.send(body.target, body.arguments ?? [], body.connection) });
    },
  },
  {
    // {error?, allowReconnect?, connection?}: the hub sends its close message and closes every
    // connection, or the one with that id.
    method: 'POST',
    path: '/__control/hubs/:hub/close',
    handle: ({ service, params, body }) => {
      const hub = hubOf(service, params.hub);
      if (!hub) return error(404, `no hub ${params.hub}`);
      const { error: reason, allowReconnect, connection } = body ?? {};
      return json(200, { closed: hub.close({ error: reason, allowReconnect, connectionId: connection }) });
    },
  },
  {
    // {token, ms}: the network of that token's clients goes down for `ms` (see Hub.cutOff).
    method: 'POST',
    path: '/__control/hubs/:hub/cut',
    handle: ({ service, params, body }) => {
      const hub = hubOf(service, params.hub);
      if (!hub) return error(404, `no hub ${params.hub}`);
      if (typeof body?.token !== 'string' || !(body?.ms >= 0)) return error(400, 'a cut needs a "token" and "ms"');
      return json(200, { cut: hub.cutOff(body.token, body.ms) });
    },
  },
];
