/** The greeting of the local hour: before 12, before 18, or later. */
export function greetingFor(hour: number): string {
  if (hour < 12) return 'Günaydın'
  if (hour < 18) return 'İyi günler'
  return 'İyi akşamlar'
}
