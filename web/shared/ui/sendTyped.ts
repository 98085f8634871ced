// A box the user types the next message into while the last one is on its way (a chat line, a
// comment, a console command): the text leaves the box as it is sent, so whatever the user types
// meanwhile stays when the answer comes; a text that did not go comes back, before what was typed
// since. Nothing typed is lost.

export interface TypedBox {
  read(): string
  write(text: string): void
}

/**
 * Sends the box's trimmed text with `send`, which answers whether it went. An empty box sends
 * nothing.
 */
export async function sendTyped(box: TypedBox, send: (text: string) => Promise<boolean>): Promise<void> {
  const text = box.read().trim()
  if (!text) return
  box.write('')
  let went = false
  try {
    went = await send(text)
  } finally {
    if (!went) {
      const since = box.read()
      box.write(since.trim() ? `${text}\n${since}` : text)
    }
  }
}

/** A box over a field of a reactive object (a field not there yet reads as empty). */
export function fieldBox<T extends Record<K, string>, K extends keyof T>(holder: T, key: K): TypedBox {
  return { read: () => holder[key] ?? '', write: (text) => (holder[key] = text as T[K]) }
}
