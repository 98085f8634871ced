// Negotiation of the real-time hubs; the WebSocket itself is taken over by hub.js. The access
// token comes as a bearer token or, as browsers' clients send it, in the query.
import { json } from '../reply.js';
import { HUB_PATHS } from '../hub.js';
import { bearerToken } from '../server.js';

export default HUB_PATHS.map((path) => ({
  method: 'POST',
  path: `${path}/negotiate`,
  handle: async ({ service, request, query }) => {
    const token = bearerToken(request) ?? query.get('access_token');
    const hub = service.hubs.get(path);
    await hub.reachable(token);
    const { status, body } = hub.negotiate(token, Number(query.get('negotiateVersion') ?? 0));
    return json(status, body);
  },
}));
