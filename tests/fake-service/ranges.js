// Answers a file with HTTP range support: "bytes=N-", "bytes=N-M" and "bytes=-N" give 206 with
// content-range, a range past the end gives 416; no Range (or one the fake does not serve,
// such as several ranges) gives the whole file.

function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec((header ?? '').trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    return suffix === 0 ? 'unsatisfiable' : [Math.max(0, size - suffix), size - 1];
  }
  const start = Number(match[1]);
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  return start >= size || end < start ? 'unsatisfiable' : [start, end];
}

/** The reply for a GET of `blob` ({bytes, contentType, fileName}) with the request's Range header. */
export function rangeReply(rangeHeader, { bytes, contentType, fileName }) {
  const size = bytes.length;
  const headers = {
    'content-type': contentType ?? 'application/octet-stream',
    'accept-ranges': 'bytes',
    ...(fileName ? { 'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(fileName)}` } : {}),
  };
  const range = parseRange(rangeHeader, size);
  if (range === null) return { status: 200, headers: { ...headers, 'content-length': String(size) }, body: bytes };
  if (range === 'unsatisfiable') return { status: 416, headers: { 'content-range': `bytes */${size}` }, body: '' };
  const [start, end] = range;
  return {
    status: 206,
    headers: { ...headers, 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': String(end - start + 1) },
    body: bytes.subarray(start, end + 1),
  };
}
