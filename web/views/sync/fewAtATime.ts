// Runs one piece of work per item with at most `width` under way at once; the answers come in
// the items' order. Many small calls overlap their waits without flooding the one who answers.
export async function mapFewAtATime<T, R>(items: readonly T[], width: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const answers = new Array<R>(items.length)
  let next = 0
  const lane = async () => {
    while (next < items.length) {
      const index = next++
      answers[index] = await work(items[index])
    }
  }
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, lane))
  return answers
}
