// A fake of the online service for tests and local runs: loopback only, port chosen at start.
// Endpoints live in routes/, one small file per area, each exporting a list of
// { method, path, handle, public? }; a path may hold parameters (":id"). Handlers answer with the
// helpers of reply.js from the shared, test-controlled state (state.js). Failures are
// injected per path through the control endpoints (routes/control.js).
//
// Like the real service, a route under /api/ needs a signed-in session (`Authorization: Bearer
// <token>` with a token of `state.sessions`) unless it is marked `public: true`; without one it
// answers 401 {error} before its handler runs. Handlers see the session's user as `user`.
import { createServer } from 'node:http';
import { readdir } from 'node:fs/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { signedInUser } from './accounts.js';
import { Hubs } from './hub.js';
import { error as errorReply } from './reply.js';
import { initialState } from './state.js';

export const APP_ORIGIN = 'orvane://localhost';
const EXPOSED_HEADERS = 'x-auth-reason, content-range, content-length, content-type, content-disposition, accept-ranges';
const REQUEST_LOG_LIMIT = 500;

const routesDir = fileURLToPath(new URL('./routes/', import.meta.url));

function compilePath(path) {
  const names = [];
  const pattern = path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/:(\w+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  return { regex: new RegExp(`^${pattern}$`), names };
}

async function loadRoutes() {
  const files = (await readdir(routesDir)).filter((file) => file.endsWith('.js') && !file.endsWith('.test.js')).sort();
  const routes = [];
  for (const file of files) {
    const module = await import(pathToFileURL(routesDir + file).href);
    for (const route of module.default) routes.push({ ...route, file, ...compilePath(route.path) });
  }
  return routes;
}

function findRoute(routes, method, pathname) {
  for (const route of routes) {
    if (route.method !== method) continue;
    const match = route.regex.exec(pathname);
    if (match) {
      const params = Object.fromEntries(route.names.map((name, i) => [name, decodeURIComponent(match[i + 1])]));
      return { route, params };
    }
  }
  return null;
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const raw = Buffer.concat(chunks);
  if (raw.length === 0) return { raw, json: undefined };
  if (!(request.headers['content-type'] ?? '').includes('application/json')) return { raw, json: undefined };
  try {
    return { raw, json: JSON.parse(raw.toString('utf8')) };
  } catch {
    return { raw, json: undefined, invalidJson: true };
  }
}

export function bearerToken(request) {
  const match = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? '');
  return match ? match[1] : null;
}

const SIGN_IN_NEEDED = 'Oturum açmanız gerekiyor';

function pathMatches(rulePath, pathname) {
  return rulePath.endsWith('*') ? pathname.startsWith(rulePath.slice(0, -1)) : rulePath === pathname;
}

export class FakeService {
  constructor({ host = '127.0.0.1', port = 0, allowedOrigins = [APP_ORIGIN], hubPingMs } = {}) {
    this.host = host;
    this.requestedPort = port;
    this.allowedOrigins = new Set(allowedOrigins);
    this.state = initialState();
    this.failures = [];
    this.requests = [];
    // Multipart uploads received (received-uploads.js) and the files kept from them or put by
    // tests (file id → {bytes, contentType, fileName}), served by the download routes.
    this.uploads = [];
    this.blobs = new Map();
    // Downloads to hold after some bytes until a test releases them (routes/download-holds.js).
    this.holds = new Map();
    // Requests a failure rule holds ({hold: true}) until a test releases them all.
    this.#newHeld();
    this.hubs = new Hubs({ pingMs: hubPingMs, userOf: (token) => this.userOf(token) });
    this.server = createServer((request, response) => {
      this.#handle(request, response).catch((cause) => {
        if (!response.headersSent) this.#send(request, response, errorReply(500, `fake service: ${cause.message}`));
        else response.destroy();
      });
    });
    this.server.on('upgrade', (request, socket, head) => this.hubs.handleUpgrade(request, socket, head));
  }

  async start() {
    this.routes = await loadRoutes();
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.requestedPort, this.host, resolve);
    });
    this.port = this.server.address().port;
    this.url = `http://${this.host}:${this.port}`;
    return this;
  }

  async close() {
    this.hubs.close();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  #newHeld() {
    this.held = { count: 0 };
    this.held.released = new Promise((resolve) => (this.held.release = resolve));
  }

  /** Lets every request a rule held go on; answers how many there were. */
  releaseHeld() {
    const { count, release } = this.held;
    this.#newHeld();
    release();
    return count;
  }

  reset() {
    this.releaseHeld();
    this.state = initialState();
    this.failures = [];
    this.requests = [];
    this.uploads = [];
    this.blobs = new Map();
    for (const hold of this.holds.values()) hold.release();
    this.holds = new Map();
    this.hubs.forgetCalls();
  }

  /** The user of a signed-in session's token (set by a test, or from a sign-in), or null. */
  userOf(token) {
    if (!token) return null;
    if (Object.hasOwn(this.state.sessions, token)) return this.state.sessions[token];
    return signedInUser(this, token);
  }

  #corsHeaders(request) {
    const origin = request.headers.origin;
    if (!origin || !this.allowedOrigins.has(origin)) return {};
    return {
      'access-control-allow-origin': origin,
      'access-control-expose-headers': EXPOSED_HEADERS,
      vary: 'Origin',
    };
  }

  #send(request, response, reply) {
    const headers = { ...this.#corsHeaders(request), ...(reply?.headers ?? {}) };
    if (!reply) {
      response.writeHead(204, headers).end();
      return;
    }
    if (reply.holdAfter !== undefined && reply.released) {
      // Sends the first bytes, then the rest once the hold is released.
      const body = Buffer.from(reply.body ?? '');
      response.writeHead(reply.status, headers);
      response.write(body.subarray(0, reply.holdAfter));
      reply.released.then(() => {
        if (!response.destroyed) response.end(body.subarray(reply.holdAfter));
      });
      return;
    }
    response.writeHead(reply.status, headers).end(reply.body ?? '');
  }

  #takeFailure(method, pathname, token) {
    const index = this.failures.findIndex(
      (rule) =>
        (!rule.method || rule.method.toUpperCase() === method) &&
        // token null: only requests that carry none; absent: any request.
        (rule.token === undefined || rule.token === token) &&
        pathMatches(rule.path, pathname),
    );
    if (index < 0) return null;
    const rule = this.failures[index];
    if (rule.times !== undefined) {
      rule.times -= 1;
      if (rule.times <= 0) this.failures.splice(index, 1);
    }
    return rule;
  }

  // Answers with the injected failure; false when the request should still be served normally.
  async #fail(rule, request, response) {
    if (rule.delayMs) await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
    if (rule.hold) {
      const { held } = this;
      held.count += 1;
      await held.released;
    }
    if (rule.drop) {
      request.socket.destroy();
      return true;
    }
    if (rule.truncate !== undefined) {
      const body = Buffer.from(String(rule.truncate));
      response.writeHead(rule.status ?? 200, {
        ...this.#corsHeaders(request),
        'content-type': 'application/json',
        'content-length': String(body.length * 2 + 10),
      });
      response.write(body);
      request.socket.destroy();
      return true;
    }
    if (rule.status === undefined) return false;
    const isText = typeof rule.body === 'string';
    this.#send(request, response, {
      status: rule.status,
      headers: {
        'content-type': isText ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8',
        ...(rule.headers ?? {}),
      },
      body: rule.body === undefined ? '' : isText ? rule.body : JSON.stringify(rule.body),
    });
    return true;
  }

  async #handle(request, response) {
    const url = new URL(request.url, this.url);
    const method = request.method.toUpperCase();

    if (method === 'OPTIONS') {
      response
        .writeHead(204, {
          ...this.#corsHeaders(request),
          'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
          'access-control-allow-headers': request.headers['access-control-request-headers'] ?? '*',
          'access-control-max-age': '600',
        })
        .end();
      return;
    }

    const isControl = url.pathname.startsWith('/__control/');
    const token = bearerToken(request);
    let answerLost = false;
    if (!isControl) {
      this.requests.push({
        method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        authorization: request.headers.authorization ?? null,
        range: request.headers.range ?? null,
        at: Date.now(),
      });
      if (this.requests.length > REQUEST_LOG_LIMIT) this.requests.shift();
      const rule = this.#takeFailure(method, url.pathname, token);
      if (rule && (await this.#fail(rule, request, response))) return;
      answerLost = rule?.dropAnswer === true;
    }

    const found = findRoute(this.routes, method, url.pathname);
    if (!found) {
      this.#send(request, response, errorReply(404, `fake service has no ${method} ${url.pathname}`));
      return;
    }
    const user = this.userOf(token);
    if (url.pathname.startsWith('/api/') && !found.route.public && !user) {
      request.resume();
      this.#send(request, response, errorReply(401, SIGN_IN_NEEDED));
      return;
    }
    const body = await readBody(request);
    if (body.invalidJson) {
      this.#send(request, response, errorReply(400, 'request body is not valid JSON'));
      return;
    }
    const reply = await found.route.handle({
      request,
      url,
      query: url.searchParams,
      params: found.params,
      body: body.json,
      rawBody: body.raw,
      state: this.state,
      user,
      service: this,
    });
    if (answerLost) {
      request.socket.destroy();
      return;
    }
    this.#send(request, response, reply);
  }
}

/** Starts a fake service; `port` 0 picks a free one. */
export function startFakeService(options) {
  return new FakeService(options).start();
}
