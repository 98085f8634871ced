// A small W3C WebDriver client over fetch: just the commands the end-to-end suite uses.

export class WebDriverError extends Error {
  constructor(command, error, message) {
    super(`${command} failed: ${error}${message ? `: ${message}` : ''}`);
    this.name = 'WebDriverError';
    this.error = error;
  }
}

async function call(baseUrl, method, path, body, timeoutMs) {
  const command = `${method} ${path}`;
  let response;
  try {
    response = await fetch(baseUrl + path, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (cause) {
    const reason = cause.name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : cause.message;
    throw new WebDriverError(command, 'driver unreachable', reason);
  }
  const text = await response.text();
  let payload;
  try {
    payload = JSON.parse(text);
  } catch {
    throw new WebDriverError(command, `HTTP ${response.status}`, `answer is not JSON: ${text.slice(0, 200)}`);
  }
  const value = payload?.value;
  if (!response.ok) {
    throw new WebDriverError(command, value?.error ?? `HTTP ${response.status}`, value?.message);
  }
  return value;
}

// Answers true once the driver at baseUrl accepts new sessions.
export async function driverReady(baseUrl) {
  try {
    const status = await call(baseUrl, 'GET', '/status', undefined, 1000);
    return status?.ready === true;
  } catch {
    return false;
  }
}

export class WebDriverSession {
  static COMMAND_TIMEOUT_MS = 60_000;

  static async create(baseUrl, capabilities, { timeoutMs }) {
    const value = await call(baseUrl, 'POST', '/session', { capabilities }, timeoutMs);
    return new WebDriverSession(baseUrl, value.sessionId, value.capabilities);
  }

  constructor(baseUrl, sessionId, capabilities) {
    this.baseUrl = baseUrl;
    this.sessionId = sessionId;
    this.capabilities = capabilities;
  }

  #call(method, path, body) {
    return call(this.baseUrl, method, `/session/${this.sessionId}${path}`, body, WebDriverSession.COMMAND_TIMEOUT_MS);
  }

  delete({ timeoutMs = 10_000 } = {}) {
    return call(this.baseUrl, 'DELETE', `/session/${this.sessionId}`, undefined, timeoutMs);
  }

  title() {
    return this.#call('GET', '/title');
  }

  url() {
    return this.#call('GET', '/url');
  }

  refresh() {
    return this.#call('POST', '/refresh', {});
  }

  windowRect() {
    return this.#call('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.#call('POST', '/window/rect', rect);
  }

  // script is a function body; its return value comes back.
  executeScript(script, ...args) {
    return this.#call('POST', '/execute/sync', { script, args });
  }

  // script is a function body that calls its last argument with the result.
  executeAsyncScript(script, ...args) {
    return this.#call('POST', '/execute/async', { script, args });
  }

  // Element references as scripts return them; frames are entered by such a reference.
  findElement(css) {
    return this.#call('POST', '/element', { using: 'css selector', value: css });
  }

  // Types `text` into the element; into a file input, it chooses the file at that path.
  sendKeysToElement(element, text) {
    return this.#call('POST', `/element/${Object.values(element)[0]}/value`, { text });
  }

  clickElement(element) {
    return this.#call('POST', `/element/${Object.values(element)[0]}/click`, {});
  }

  switchToFrame(element) {
    return this.#call('POST', '/frame', { id: element });
  }

  switchToParentFrame() {
    return this.#call('POST', '/frame/parent', {});
  }
}
