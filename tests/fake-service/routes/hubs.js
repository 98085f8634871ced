// Negotiation of the real-time hubs; the WebSocket itself is taken over by hub.js.
import { json } from '../reply.js';
import { HUB_PATHS } from '../hub.js';

export default HUB_PATHS.map((path) => ({
  method: 'POST',
  path: `${path}/negotiate`,
  handle: ({ service }) => json(200, service.hubs.get(path).negotiate()),
}));
