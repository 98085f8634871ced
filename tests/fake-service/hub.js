// The service's real-time hubs as far as clients need them: the SignalR JSON protocol over a
// WebSocket (negotiate, handshake, invocations both ways, pings, close). Tests see the
// connections with their access tokens and the calls they made, make the server invoke a method
// on all of them or on one, and close them with the protocol's close message.
//
// They refuse what a real hub refuses: a socket without the connection token that negotiate
// handed out (404, each token once), an unknown access token (401; a client that is not signed
// in sends none, which both hubs take: the front end listens for notices before sign-in and
// guests join watch parties), a handshake
// without the JSON protocol and its version 1, and a call of a method the hub does not have
// (answered with the completion error a real hub sends).
import { randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';

const RECORD_SEPARATOR = '\u001e';
// The service pings at least every 15 seconds; clients give up after 30 without a message.
const PING_EVERY_MS = 15_000;
const MessageType = { Invocation: 1, Completion: 3, Ping: 6, Close: 7 };

// What each hub needs of its clients and the methods they may call on it.
const HUB_RULES = {
  '/hubs/notifications': { guests: true, methods: [] },
  '/hubs/watchparty': { guests: true, methods: ['JoinRoom'] },
};
export const HUB_PATHS = Object.keys(HUB_RULES);
const PROTOCOL_VERSION = 1;

function frame(message) {
  return JSON.stringify(message) + RECORD_SEPARATOR;
}

// Why a handshake request is refused, or null.
function handshakeError({ protocol, version }) {
  if (protocol !== 'json') return `protocol ${protocol} is not supported`;
  if (version !== PROTOCOL_VERSION) return `The server does not support version ${version} of the 'json' protocol.`;
  return null;
}

// Refuses an HTTP upgrade before it becomes a WebSocket.
function refuseUpgrade(socket, status) {
  const reason = { 401: 'Unauthorized', 404: 'Not Found' }[status] ?? 'Bad Request';
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

class Hub {
  constructor(path, pingMs, userOf) {
    this.path = path;
    this.pingMs = pingMs;
    this.userOf = userOf;
    this.rules = HUB_RULES[path];
    // Connections past the handshake, by connection id.
    this.connections = new Map();
    // Negotiated and not yet used: the id the socket must bring → connection id.
    this.pending = new Map();
    // Every call of a hub method, closed connections' included, oldest first.
    this.calls = [];
    // Access tokens whose network is down, and until when (ms since the epoch).
    this.awayUntil = new Map();
  }

  /** The HTTP status refusing `accessToken`, or 0 when the hub takes it. */
  refusal(accessToken) {
    if (accessToken) return this.userOf(accessToken) ? 0 : 401;
    return this.rules.guests ? 0 : 401;
  }

  /** The negotiate answer ({status, body}); version 1 hands out a connection token apart from the id. */
  negotiate(accessToken, negotiateVersion) {
    const status = this.refusal(accessToken);
    if (status) return { status, body: { error: 'Unauthorized' } };
    const connectionId = randomUUID();
    const transports = [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }];
    if (negotiateVersion >= 1) {
      const connectionToken = randomUUID();
      this.pending.set(connectionToken, connectionId);
      return { status: 200, body: { negotiateVersion: 1, connectionId, connectionToken, availableTransports: transports } };
    }
    this.pending.set(connectionId, connectionId);
    return { status: 200, body: { negotiateVersion: 0, connectionId, availableTransports: transports } };
  }

  /** The HTTP status refusing a socket with this `id` and access token, or 0. */
  admits(id, accessToken) {
    if (!id || !this.pending.has(id)) return 404;
    return this.refusal(accessToken);
  }

  // `id` is the connection token the client got from negotiate (see `admits`).
  accept(socket, { id, accessToken }) {
    const connectionId = this.pending.get(id);
    this.pending.delete(id);
    const connection = { id: connectionId, socket, accessToken, handshaken: false, invocations: [] };
    const ping = setInterval(() => this.#write(connection, { type: MessageType.Ping }), this.pingMs);
    socket.on('message', (data) => this.#receive(connection, data.toString()));
    socket.on('close', () => {
      clearInterval(ping);
      if (this.connections.get(connection.id) === connection) this.connections.delete(connection.id);
    });
  }

  #write(connection, message) {
    if (connection.handshaken && connection.socket.readyState === connection.socket.OPEN) {
      connection.socket.send(frame(message));
    }
  }

  #receive(connection, text) {
    for (const record of text.split(RECORD_SEPARATOR).filter(Boolean)) {
      let message;
      try {
        message = JSON.parse(record);
      } catch {
        connection.socket.close(1003, 'not JSON');
        return;
      }
      if (!connection.handshaken) {
        const refusal = handshakeError(message);
        if (refusal) {
          connection.socket.send(frame({ error: refusal }));
          connection.socket.close();
          return;
        }
        connection.handshaken = true;
        connection.socket.send(frame({}));
        this.connections.set(connection.id, connection);
      } else if (message.type === MessageType.Invocation) {
        this.#invoked(connection, message);
      } else if (message.type === MessageType.Close) {
        connection.socket.close();
      }
    }
  }

  // Calls of the hub's methods (e.g. JoinRoom) are logged and succeed without a result; a call of
  // any other method fails, as on a real hub (a call without an invocation id gets no answer).
  #invoked(connection, { invocationId, target, arguments: args }) {
    const known = this.rules.methods.includes(target);
    if (known) {
      connection.invocations.push({ target, arguments: args ?? [] });
      this.calls.push({ connectionId: connection.id, accessToken: connection.accessToken, target, arguments: args ?? [] });
    }
    if (!invocationId) return;
    this.#write(
      connection,
      known
        ? { type: MessageType.Completion, invocationId, result: null }
        : { type: MessageType.Completion, invocationId, error: `Unknown hub method '${target}'` },
    );
  }

  /** The live connections as tests see them. */
  describe() {
    return [...this.connections.values()].map(({ id, accessToken, invocations }) => ({ id, accessToken, invocations }));
  }

  #targets(connectionId) {
    if (connectionId === undefined) return [...this.connections.values()];
    const connection = this.connections.get(connectionId);
    return connection ? [connection] : [];
  }

  /** Invokes `target(...args)` on every connection, or on the one with `connectionId`; answers how many got it. */
  send(target, args = [], connectionId) {
    const targets = this.#targets(connectionId);
    for (const connection of targets) this.#write(connection, { type: MessageType.Invocation, target, arguments: args });
    return targets.length;
  }

  /**
   * Sends the close message ({error, allowReconnect} when given) and closes every connection, or
   * the one with `connectionId`; answers how many were closed.
   */
  close({ error, allowReconnect, connectionId } = {}) {
    const targets = this.#targets(connectionId);
    for (const connection of targets) {
      this.#write(connection, {
        type: MessageType.Close,
        ...(error !== undefined ? { error } : {}),
        ...(allowReconnect !== undefined ? { allowReconnect } : {}),
      });
      connection.socket.close();
      this.connections.delete(connection.id);
    }
    return targets.length;
  }

  /**
   * The network of `accessToken`'s clients goes down for `ms`, as Wi-Fi or a sleeping laptop
   * takes it: their connections end without the close message, and a negotiation of theirs waits
   * until the network is back (a connection attempt hangs meanwhile). Answers how many were cut.
   */
  cutOff(accessToken, ms) {
    let cut = 0;
    for (const connection of [...this.connections.values()]) {
      if (connection.accessToken !== accessToken) continue;
      connection.socket.terminate();
      this.connections.delete(connection.id);
      cut += 1;
    }
    this.awayUntil.set(accessToken, Date.now() + ms);
    return cut;
  }

  /** Resolves once `accessToken`'s network is up (at once unless it was cut off). */
  async reachable(accessToken) {
    const wait = (this.awayUntil.get(accessToken) ?? 0) - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    this.awayUntil.delete(accessToken);
  }

  terminateAll() {
    for (const connection of this.connections.values()) connection.socket.terminate();
    this.connections.clear();
  }
}

export class Hubs {
  /** `userOf(token)`: the signed-in user of an access token, or null. */
  constructor({ pingMs = PING_EVERY_MS, userOf = () => null } = {}) {
    this.byPath = new Map(HUB_PATHS.map((path) => [path, new Hub(path, pingMs, userOf)]));
    this.sockets = new WebSocketServer({ noServer: true });
  }

  get(path) {
    return this.byPath.get(path);
  }

  /** Takes over an HTTP upgrade to one of the hubs; other upgrades are refused. */
  handleUpgrade(request, socket, head) {
    const url = new URL(request.url, 'http://fake');
    const hub = this.byPath.get(url.pathname);
    if (!hub) {
      socket.destroy();
      return;
    }
    const id = url.searchParams.get('id');
    // Browsers' clients put the token in the query; others may send it as a bearer header.
    const bearer = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? '');
    const accessToken = url.searchParams.get('access_token') ?? (bearer ? bearer[1] : null);
    const status = hub.admits(id, accessToken);
    if (status) {
      refuseUpgrade(socket, status);
      return;
    }
    this.sockets.handleUpgrade(request, socket, head, (ws) => hub.accept(ws, { id, accessToken }));
  }

  /** Forgets the record of method calls (a reset of the service). */
  forgetCalls() {
    for (const hub of this.byPath.values()) {
      hub.calls = [];
      hub.awayUntil.clear();
    }
  }

  close() {
    for (const hub of this.byPath.values()) hub.terminateAll();
    this.sockets.close();
  }
}
