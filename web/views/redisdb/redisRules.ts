// Pure rules of the Redis view: the key tree, the console's argument splitter, the JSON
// re-indenter and the checked list edits.

export interface KeyNode {
  name: string
  children: KeyNode[]
  fullKey?: string
}

/** Keys split at every ":" (empty segments kept), in the order of the list. */
export function buildKeyTree(keys: readonly string[]): KeyNode[] {
  const root: KeyNode = { name: '', children: [] }
  // Each folder's children by name, so a folder of 100,000 keys is built in one pass.
  const byName = new Map<KeyNode, Map<string, KeyNode>>()
  for (const key of keys) {
    let node = root
    for (const segment of key.split(':')) {
      let names = byName.get(node)
      if (!names) byName.set(node, (names = new Map()))
      let child = names.get(segment)
      if (!child) {
        child = { name: segment, children: [] }
        node.children.push(child)
        names.set(segment, child)
      }
      node = child
    }
    node.fullKey = key
  }
  return root.children
}

/** One line of the key tree as drawn: a folder, or a key that opens on a click. */
export type TreeRow =
  | { kind: 'folder'; path: string; name: string; depth: number; count: number; open: boolean }
  | { kind: 'key'; key: string; name: string; depth: number }

/** The path that names a folder: its segments joined by ":", as in the keys under it. */
export const folderPath = (parent: string | null, name: string) => (parent === null ? name : `${parent}:${name}`)

/**
 * The lines the tree shows, top to bottom, with the folders named in `open` open. An open folder
 * that is itself a key lists that key first, one level deeper, then its children.
 */
export function treeRows(nodes: readonly KeyNode[], open: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = []
  const walk = (level: readonly KeyNode[], depth: number, parent: string | null) => {
    for (const node of level) {
      if (!node.children.length) {
        rows.push({ kind: 'key', key: node.fullKey!, name: node.name, depth })
        continue
      }
      const path = folderPath(parent, node.name)
      const isOpen = open.has(path)
      rows.push({ kind: 'folder', path, name: node.name, depth, count: node.children.length, open: isOpen })
      if (!isOpen) continue
      if (node.fullKey !== undefined) rows.push({ kind: 'key', key: node.fullKey, name: node.name, depth: depth + 1 })
      walk(node.children, depth + 1, path)
    }
  }
  walk(nodes, 0, null)
  return rows
}

export const TYPE_BADGES: Record<string, string> = { string: 'str', list: 'list', set: 'set', hash: 'hash', zset: 'zset' }

/** Console arguments: "double quoted", 'single quoted' or runs of non-space; no escapes. */
export function splitCommand(input: string): string[] {
  const args: string[] = []
  for (const match of input.trim().matchAll(/"[^"]*"|'[^']*'|\S+/g)) {
    const token = match[0]
    // A lone quote starts and ends with the same quote too: it is an empty argument.
    const quoted = (token[0] === '"' || token[0] === "'") && token.at(-1) === token[0]
    args.push(quoted ? token.slice(1, -1) : token)
  }
  return args
}

const RESCAN = ['set', 'del', 'expire', 'hset', 'lpush', 'rpush', 'sadd', 'zadd', 'rename', 'flushdb', 'flushall']

export function changesKeys(input: string): boolean {
  const lower = input.trim().toLowerCase()
  return RESCAN.some((prefix) => lower.startsWith(prefix))
}

// JSON text re-indented from its own tokens: numbers and strings are kept exactly as written
// (no rounding of big integers, 1.0 stays 1.0) and repeated keys are all kept.
const JSON_TOKENS = /\s+|"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null|[{}[\]:,]/gy

function tokens(text: string): string[] | null {
  const out: string[] = []
  JSON_TOKENS.lastIndex = 0
  let at = 0
  while (at < text.length) {
    JSON_TOKENS.lastIndex = at
    const match = JSON_TOKENS.exec(text)
    if (!match) return null
    if (!/^\s/.test(match[0])) out.push(match[0])
    at = JSON_TOKENS.lastIndex
  }
  return out
}

export function isJson(text: string): boolean {
  try {
    JSON.parse(text)
    return true
  } catch {
    return false
  }
}

/** True for JSON whose value is an object or an array. */
export function isStructuredJson(text: string): boolean {
  try {
    const value: unknown = JSON.parse(text)
    return typeof value === 'object' && value !== null
  } catch {
    return false
  }
}

/** The text re-indented (2 spaces) or, with `indent` 0, without white space; null when not JSON. */
export function reindentJson(text: string, indent = 2): string | null {
  if (!isJson(text)) return null
  const list = tokens(text)
  if (!list) return null
  const pad = (depth: number) => (indent ? '\n' + ' '.repeat(indent * depth) : '')
  let out = ''
  let depth = 0
  for (let i = 0; i < list.length; i++) {
    const token = list[i]
    if (token === '{' || token === '[') {
      const close = token === '{' ? '}' : ']'
      if (list[i + 1] === close) {
        out += token + close
        i++
        continue
      }
      depth++
      out += token + pad(depth)
    } else if (token === '}' || token === ']') {
      depth--
      out += pad(depth) + token
    } else if (token === ',') out += ',' + pad(depth)
    else if (token === ':') out += indent ? ': ' : ':'
    else out += token
  }
  return out
}

/** Sets the element at an index only while it still holds the value shown; answers 1 or 0. */
export const LIST_SET_SCRIPT =
  "if redis.call('LINDEX', KEYS[1], ARGV[1]) == ARGV[2] then redis.call('LSET', KEYS[1], ARGV[1], ARGV[3]) return 1 end return 0"

/** Removes the element at an index only while it still holds the value shown; answers 1 or 0. */
export const LIST_REMOVE_SCRIPT =
  "if redis.call('LINDEX', KEYS[1], ARGV[1]) == ARGV[2] then redis.call('LSET', KEYS[1], ARGV[1], ARGV[3]) redis.call('LREM', KEYS[1], 1, ARGV[3]) return 1 end return 0"

export function listSetArgs(key: string, index: number, shown: string, value: string): string[] {
  return ['EVAL', LIST_SET_SCRIPT, '1', key, String(index), shown, value]
}

export function listRemoveArgs(key: string, index: number, shown: string, marker: string): string[] {
  return ['EVAL', LIST_REMOVE_SCRIPT, '1', key, String(index), shown, marker]
}

/**
 * The TTL field for a key's remaining lifetime: its seconds, 0 (no lifetime) for a key without
 * one. A key with under a second left reads as 0 seconds; it shows 1 so that saving it keeps a
 * lifetime instead of making it permanent.
 */
export function ttlFieldOf(ttl: number): number {
  return ttl > 0 ? ttl : ttl === 0 ? 1 : 0
}

export const LOSSY_VALUE = 'Bu değer UTF-8 olmayan baytlar içeriyor ve tam okunamadı; buradan kaydedilemez'
export const LOSSY_NAME = 'Bu ad UTF-8 olmayan baytlar içeriyor ve tam okunamadı; buradan değiştirilemez'

/** True when `name` was read from a value with bytes that are not UTF-8 and may stand changed. */
export function lossyName(lossy: boolean | undefined, name: string): boolean {
  return !!lossy && name.includes('\uFFFD')
}

/** The console's text of a result: JSON (2 spaces) for objects, arrays and null, else plain. */
export function resultText(value: unknown): string {
  return typeof value === 'object' ? JSON.stringify(value, null, 2) : String(value)
}

/**
 * The console's text of the reply to `args`. A hash comes back from HGETALL as one flat list of
 * fields and values; the console shows it as the field/value pairs it stands for.
 */
export function consoleResultText(args: readonly string[], reply: unknown): string {
  const pairs = args[0]?.toUpperCase() === 'HGETALL' && Array.isArray(reply) && reply.length % 2 === 0
  if (!pairs) return resultText(reply)
  const entries = []
  for (let i = 0; i < reply.length; i += 2) entries.push([String(reply[i]), reply[i + 1]])
  return resultText(Object.fromEntries(entries))
}
