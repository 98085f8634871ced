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

  /** Adds a failure rule (see routes/control.js). */
  fail(rule) {
    return this.#call('POST', '/__control/failures', rule);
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

  /** Makes the hub invoke `target(...args)` on every connected client; answers how many got it. */
  async push(target, args = [], hub = 'notifications') {
    return (await this.#call('POST', `/__control/hubs/${hub}/send`, { target, arguments: args })).delivered;
  }
}
