// The service's real-time hubs as far as clients need them: the SignalR JSON protocol over a
// WebSocket (negotiate, handshake, invocations both ways, pings, close). Tests see the
// connections with their access tokens and the calls they made, make the server invoke a method
// on all of them or on one, and close them with the protocol's close message.
import { randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';

const RECORD_SEPARATOR = '\u001e';
// The service pings at least every 15 seconds; clients give up after 30 without a message.
const PING_EVERY_MS = 15_000;
const MessageType = { Invocation: 1, Completion: 3, Ping: 6, Close: 7 };

export const HUB_PATHS = ['/hubs/notifications', '/hubs/watchparty'];

function frame(message) {
  return JSON.stringify(message) + RECORD_SEPARATOR;
}

class Hub {
  constructor(path, pingMs) {
    this.path = path;
    this.pingMs = pingMs;
    // Connections past the handshake, by connection id.
    this.connections = new Map();
  }

  negotiate() {
    const connectionId = randomUUID();
    return {
      negotiateVersion: 1,
      connectionId,
      connectionToken: connectionId,
      availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }],
    };
  }

  // `id` is the connection token the client got from negotiate (absent when it skipped it).
  accept(socket, { id, accessToken }) {
    const connection = { id: id ?? randomUUID(), socket, accessToken, handshaken: false, invocations: [] };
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
        if (message.protocol !== 'json') {
          connection.socket.send(frame({ error: `protocol ${message.protocol} is not supported` }));
          connection.socket.close();
          return;
        }
        connection.handshaken = true;
        connection.socket.send(frame({}));
        this.connections.set(connection.id, connection);
      } else if (message.type === MessageType.Invocation) {
        // Client calls (e.g. JoinRoom) are logged and succeed without a result.
        connection.invocations.push({ target: message.target, arguments: message.arguments ?? [] });
        if (message.invocationId) {
          this.#write(connection, { type: MessageType.Completion, invocationId: message.invocationId, result: null });
        }
      } else if (message.type === MessageType.Close) {
        connection.socket.close();
      }
    }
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

  terminateAll() {
    for (const connection of this.connections.values()) connection.socket.terminate();
    this.connections.clear();
  }
}

export class Hubs {
  constructor({ pingMs = PING_EVERY_MS } = {}) {
    this.byPath = new Map(HUB_PATHS.map((path) => [path, new Hub(path, pingMs)]));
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
    this.sockets.handleUpgrade(request, socket, head, (ws) =>
      hub.accept(ws, { id: url.searchParams.get('id') ?? undefined, accessToken: url.searchParams.get('access_token') }),
    );
  }

  close() {
    for (const hub of this.byPath.values()) hub.terminateAll();
    this.sockets.close();
  }
}
