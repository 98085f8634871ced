// The names of the account badges, as the profile, the public profile and voice chat show them.

const BADGES: Record<string, string> = {
  none: 'Üye',
  bronze: 'Bronz',
  silver: 'Gümüş',
  gold: 'Altın',
  platinum: 'Platin',
}

/** Label of each badge value; a value outside the table has none. */
export const badgeLabels: Readonly<Record<string, string>> = BADGES

export function badgeLabel(badge?: string | null): string {
  return badge ? (BADGES[badge] ?? badge) : 'Üye'
}
