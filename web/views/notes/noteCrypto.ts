// End-to-end encryption of a note's content with a password. The stored text is "[ENC:v1]"
// followed by Base64(salt[16] ‖ iv[12] ‖ AES-GCM ciphertext with its 16-byte tag); the key is
// PBKDF2-SHA256 (100,000 iterations) over the UTF-8 password. Decrypting never throws.

export const ENC_PREFIX = '[ENC:v1]'
const ITERATIONS = 100_000
const SALT_BYTES = 16
const IV_BYTES = 12

export function isEncrypted(content: string | null | undefined): boolean {
  return typeof content === 'string' && content.startsWith(ENC_PREFIX)
}

export interface EncryptOptions {
  /** Fixed salt and IV (tests); fresh random bytes otherwise. */
  salt?: Uint8Array
  iv?: Uint8Array
}

async function deriveKey(password: string, salt: Uint8Array): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

function fromBase64(text: string): Uint8Array | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export async function encryptContent(content: string, password: string, options: EncryptOptions = {}): Promise<string> {
  const salt = options.salt ?? crypto.getRandomValues(new Uint8Array(SALT_BYTES))
  const iv = options.iv ?? crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const key = await deriveKey(password, salt)
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv: iv as BufferSource }, key, new TextEncoder().encode(content)),
  )
  const all = new Uint8Array(salt.length + iv.length + sealed.length)
  all.set(salt, 0)
  all.set(iv, salt.length)
  all.set(sealed, salt.length + iv.length)
  return ENC_PREFIX + toBase64(all)
}

/** The plain text; a text without the prefix comes back unchanged; null on any failure. */
export async function decryptContent(content: string, password: string): Promise<string | null> {
  if (!isEncrypted(content)) return content
  try {
    const bytes = fromBase64(content.slice(ENC_PREFIX.length).trim())
    if (!bytes || bytes.length < SALT_BYTES + IV_BYTES + 16) return null
    const key = await deriveKey(password, bytes.subarray(0, SALT_BYTES))
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: bytes.subarray(SALT_BYTES, SALT_BYTES + IV_BYTES) as BufferSource },
      key,
      bytes.subarray(SALT_BYTES + IV_BYTES) as BufferSource,
    )
    return new TextDecoder('utf-8', { fatal: true }).decode(plain)
  } catch {
    return null
  }
}
