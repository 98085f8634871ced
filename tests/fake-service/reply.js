// What a route handler answers. A handler returns one of these (or nothing for 204).

export function json(status, body, headers = {}) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8', ...headers }, body: JSON.stringify(body) };
}

export function text(status, body, contentType = 'text/plain; charset=utf-8') {
  return { status, headers: { 'content-type': contentType, 'content-length': String(body.length) }, body };
}

export function bytes(status, body, contentType = 'application/octet-stream') {
  return { status, headers: { 'content-type': contentType, 'content-length': String(body.length) }, body };
}

export function error(status, message) {
  return json(status, { error: message });
}
