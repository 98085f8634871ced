// Test-side helpers for the fake service's control endpoints.

export class FakeServiceClient {
  constructor(baseUrl) {
    this.baseUrl = baseUrl.replace(/\/+$/, '');
  }

  async #call(method, path, body) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? undefined : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`fake service ${method} ${path}: HTTP ${response.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  }

  reset() {
    return this.#call('POST', '/__control/reset');
  }

  state() {
    return this.#call('GET', '/__control/state');
  }

  /** Replaces one part of the state (see state.js), e.g. set('modules', {...}). */
  set(key, value) {
    return this.#call('PUT', `/__control/state/${key}`, value);
  }

  /** Makes `token` the bearer token of a signed-in session of `user`. */
  signIn(token, user = { id: 1, username: 'deniz' }) {
    return this.#call('PUT', `/__control/sessions/${encodeURIComponent(token)}`, user);
  }

  /** Makes two users (by id) friends. */
  befriend(a, b) {
    return this.#call('POST', '/__control/friends/befriend', { a, b });
  }

  /** Adds a failure rule (see routes/control.js). */
  fail(rule) {
    return this.#call('POST', '/__control/failures', rule);
  }

  /**
   * Makes the service refuse `token` from now on: 401 {error} with `x-auth-reason` `reason`
   * (e.g. "session_frozen") on every path under `path`.
   */
  rejectToken(token, reason, { error = 'Oturum geçersiz', path = '/api/*' } = {}) {
    const headers = reason === undefined ? {} : { 'x-auth-reason': reason };
    return this.fail({ path, token, status: 401, body: { error }, headers });
  }

  /** How many requests rules with `hold` keep waiting now. */
  async heldCount() {
    return (await this.#call('GET', '/__control/failures/held')).held;
  }

  /** Lets every request held by a rule go on; answers how many there were. */
  async releaseHeld() {
    return (await this.#call('POST', '/__control/failures/release')).held;
  }

  clearFailures() {
    return this.#call('DELETE', '/__control/failures');
  }

  requests() {
    return this.#call('GET', '/__control/requests');
  }

  async hubClients(hub = 'notifications') {
    return (await this.#call('GET', `/__control/hubs/${hub}`)).clients;
  }

  /** The hub's live connections: [{id, accessToken, invocations: [{target, arguments}]}]. */
  async hubConnections(hub = 'notifications') {
    return (await this.#call('GET', `/__control/hubs/${hub}`)).connections;
  }

  /**
   * Makes the hub invoke `target(...args)` on every connected client, or on the connection with
   * the id `connection`; answers how many got it.
   */
  async push(target, args = [], hub = 'notifications', connection = undefined) {
    return (await this.#call('POST', `/__control/hubs/${hub}/send`, { target, arguments: args, connection })).delivered;
  }

  /** Closes the hub's connections (or one) with the protocol's close message; answers how many. */
  async closeHub(hub = 'notifications', { error, allowReconnect, connection } = {}) {
    return (await this.#call('POST', `/__control/hubs/${hub}/close`, { error, allowReconnect, connection })).closed;
  }

  /** Takes the hub away from the clients of `token` for `ms`, as a lost network does; answers how many connections were cut. */
  async cutHub(token, ms, hub = 'notifications') {
    return (await this.#call('POST', `/__control/hubs/${hub}/cut`, { token, ms })).cut;
  }

  /** The multipart uploads received: [{id, method, path, query, headers, bodySize, fields, files}]. */
  uploads() {
    return this.#call('GET', '/__control/uploads');
  }

  /** Holds the next download of `fileId` after `after` bytes until `releaseDownload`. */
  holdDownload(fileId, after) {
    return this.#call('PUT', `/__control/holds/${encodeURIComponent(fileId)}`, { after });
  }

  /** Whether the held download of `fileId` has begun: {started}. */
  heldDownload(fileId) {
    return this.#call('GET', `/__control/holds/${encodeURIComponent(fileId)}`);
  }

  releaseDownload(fileId) {
    return this.#call('POST', `/__control/holds/${encodeURIComponent(fileId)}/release`);
  }

  /** Puts a file that the download routes serve under `fileId`. */
  async putBlob(fileId, bytes, { contentType = 'application/octet-stream', fileName } = {}) {
    const headers = { 'content-type': contentType, ...(fileName ? { 'x-file-name': encodeURIComponent(fileName) } : {}) };
    const response = await fetch(`${this.baseUrl}/__control/blobs/${encodeURIComponent(fileId)}`, { method: 'PUT', headers, body: bytes });
    if (!response.ok) throw new Error(`fake service PUT blob ${fileId}: HTTP ${response.status} ${await response.text()}`);
  }

  /** What the attached fake voice server has seen (voice-server.js). */
  voice() {
    return this.#call('GET', '/__control/voice');
  }

  /** Makes the fake voice server send AUDIO as `userId` ({userId, roomId?, frames?, intervalMs?}). */
  voiceAudio(options) {
    return this.#call('POST', '/__control/voice/audio', options);
  }

  voiceError(message) {
    return this.#call('POST', '/__control/voice/error', { message });
  }

  /** Closes the fake voice server's port. */
  voiceShutdown() {
    return this.#call('POST', '/__control/voice/shutdown');
  }
}
