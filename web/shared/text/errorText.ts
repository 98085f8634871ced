/** The readable text of a failure: shell calls reject with strings, the rest with Errors. */
export function errorText(error: unknown, fallback = ''): string {
  if (typeof error === 'string') return error || fallback
  if (error instanceof Error) return error.message || fallback
  if (error === undefined || error === null) return fallback
  return String(error) || fallback
}
