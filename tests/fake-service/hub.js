// The service's real-time hubs as far as clients need them: the SignalR JSON protocol over a
// WebSocket (negotiate, handshake, invocations from the server, pings, close). Tests make the
// server send a message to every connected client of a hub with `send`.
import { randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';

const RECORD_SEPARATOR = '\u001e';
const PING_EVERY_MS = 15_000;
const MessageType = { Invocation: 1, Completion: 3, Ping: 6, Close: 7 };

export const HUB_PATHS = ['/hubs/notifications', '/hubs/watchparty'];

function frame(message) {
  return JSON.stringify(message) + RECORD_SEPARATOR;
}

class Hub {
  constructor(path) {
    this.path = path;
    this.clients = new Set();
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

  accept(socket, accessToken) {
    const client = { socket, accessToken, handshaken: false };
    const ping = setInterval(() => this.#write(client, { type: MessageType.Ping }), PING_EVERY_MS);
    socket.on('message', (data) => this.#receive(client, data.toString()));
    socket.on('close', () => {
      clearInterval(ping);
      this.clients.delete(client);
    });
  }

  #write(client, message) {
    if (client.handshaken && client.socket.readyState === client.socket.OPEN) client.socket.send(frame(message));
  }

  #receive(client, text) {
    for (const record of text.split(RECORD_SEPARATOR).filter(Boolean)) {
      let message;
      try {
        message = JSON.parse(record);
      } catch {
        client.socket.close(1003, 'not JSON');
        return;
      }
      if (!client.handshaken) {
        if (message.protocol !== 'json') {
          client.socket.send(frame({ error: `protocol ${message.protocol} is not supported` }));
          client.socket.close();
          return;
        }
        client.handshaken = true;
        client.socket.send(frame({}));
        this.clients.add(client);
      } else if (message.type === MessageType.Invocation && message.invocationId) {
        // Client calls (e.g. JoinRoom) succeed without a result.
        this.#write(client, { type: MessageType.Completion, invocationId: message.invocationId, result: null });
      } else if (message.type === MessageType.Close) {
        client.socket.close();
      }
    }
  }

  /** Sends `target(...args)` to every connected client; answers how many got it. */
  send(target, args = []) {
    let delivered = 0;
    for (const client of this.clients) {
      this.#write(client, { type: MessageType.Invocation, target, arguments: args });
      delivered += 1;
    }
    return delivered;
  }

  closeAll() {
    for (const client of this.clients) client.socket.terminate();
    this.clients.clear();
  }
}

export class Hubs {
  constructor() {
    this.byPath = new Map(HUB_PATHS.map((path) => [path, new Hub(path)]));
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
    this.sockets.handleUpgrade(request, socket, head, (ws) => hub.accept(ws, url.searchParams.get('access_token')));
  }

  close() {
    for (const hub of this.byPath.values()) hub.closeAll();
    this.sockets.close();
  }
}
