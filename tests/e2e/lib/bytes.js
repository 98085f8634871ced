// Test content whose every byte matters: a piece lost, doubled or out of place changes its hash.

import { createHash } from 'node:crypto';

// A xorshift stream of `size` bytes from `seed`. Self-contained, so that its source can be sent
// into the page and run there as well.
export function deterministicBytes(size, seed) {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
