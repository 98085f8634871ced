// Reads a multipart/form-data body byte for byte: the text fields and the file parts with their
// exact bytes, so tests can check what arrived (sizes and SHA-256 rather than the bytes).

const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

/** The boundary of a multipart content type, or null when it names none. */
export function boundaryOf(contentType = '') {
  if (!/^multipart\/form-data\b/i.test(contentType)) return null;
  const match = /;\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType);
  return match ? (match[1] ?? match[2]) : null;
}

// name="value" parameters of a part header; quoted values may hold backslash escapes.
function headerParameters(value) {
  const parameters = {};
  for (const match of value.matchAll(/;\s*([\w*-]+)=(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g)) {
    parameters[match[1].toLowerCase()] = match[2] !== undefined ? match[2].replace(/\\(.)/g, '$1') : match[3].trim();
  }
  return parameters;
}

function partHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

/**
 * The parts of `body` in order: { name, fileName (absent for text fields), contentType (null
 * when the part has none), data (Buffer) }. Throws when the body is not well formed.
 */
export function parseMultipart(body, boundary) {
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  if (at < 0) throw new Error('multipart body without its boundary');
  for (;;) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === '--') return parts; // the closing delimiter
    if (!body.subarray(at, at + 2).equals(CRLF)) throw new Error('malformed multipart delimiter line');
    const headersEnd = body.indexOf(HEADER_END, at + 2);
    if (headersEnd < 0) throw new Error('multipart part without the end of its headers');
    const headers = partHeaders(body.subarray(at + 2, headersEnd).toString('utf8'));
    const dataStart = headersEnd + HEADER_END.length;
    const next = body.indexOf(Buffer.concat([CRLF, delimiter]), dataStart);
    if (next < 0) throw new Error('multipart part without a closing boundary');
    const disposition = headers['content-disposition'] ?? '';
    const parameters = headerParameters(disposition);
    if (!/^form-data\b/i.test(disposition) || parameters.name === undefined) {
      throw new Error(`multipart part without a form-data name: ${disposition}`);
    }
    parts.push({
      name: parameters.name,
      ...(parameters.filename !== undefined ? { fileName: parameters.filename } : {}),
      contentType: headers['content-type'] ?? null,
      data: body.subarray(dataStart, next),
    });
    at = next + CRLF.length;
  }
}
