// The rows a grid shows, read one at a time: a plain array, or a source that keeps a big answer
// compact and makes each row only when it is asked for (a million rows cost their bytes, not a
// million objects).

export interface RowSource<R> extends Iterable<R> {
  readonly length: number
  /** Row `index` (0 ≤ index < length); undefined outside that range. */
  at(index: number): R | undefined
}
