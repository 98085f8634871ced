// Avatar images: every file id answers the same 1x1 PNG. Public: the page shows them with <img>,
// which sends no token.
import { bytes } from '../reply.js';

const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqLtfDwAEHgGRu3DfXQAAAABJRU5ErkJggg==',
  'base64',
);

export default [{ method: 'GET', path: '/api/auth/avatar/:fileId', public: true, handle: () => bytes(200, PIXEL, 'image/png') }];
