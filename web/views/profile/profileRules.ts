// The checks and display rules of the profile page, the two-factor card and the device list.

export const AVATAR_MAX_BYTES = 5 * 1024 * 1024

const ACTIVITY: Record<string, string> = {
  login: 'Giriş yapıldı',
  logout: 'Çıkış yapıldı',
  register: 'Hesap oluşturuldu',
  profile_update: 'Profil güncellendi',
  avatar_upload: 'Avatar yüklendi',
  avatar_delete: 'Avatar silindi',
  password_reset: 'Şifre sıfırlandı',
  password_change: 'Şifre değiştirildi',
  session_revoke: 'Cihaz çıkarıldı',
  session_freeze: 'Cihaz donduruldu',
  session_unfreeze: 'Cihaz çözüldü',
  session_delete: 'Cihaz silindi',
  '2fa_enable': 'İki adımlı doğrulama açıldı',
  '2fa_disable': 'İki adımlı doğrulama kapatıldı',
  '2fa_recovery_regen': 'Kurtarma kodları yenilendi',
  two_factor_enabled: 'İki adımlı doğrulama açıldı',
  two_factor_disabled: 'İki adımlı doğrulama kapatıldı',
}

export function activityLabel(action: string): string {
  return ACTIVITY[action] ?? action
}

/** The error of a name to save, or null when it may be sent. */
export function nameError(name: string): string | null {
  return name.trim().length < 3 ? 'Kullanıcı adı en az 3 karakter' : null
}

export function avatarError(size: number): string | null {
  return size > AVATAR_MAX_BYTES ? 'Avatar en fazla 5 MB olabilir' : null
}

export function passwordError(next: string, repeated: string): string | null {
  if (next.length < 6) return 'Yeni şifre en az 6 karakter'
  if (next !== repeated) return 'Yeni şifreler eşleşmiyor'
  return null
}

export function emailError(address: string): string | null {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address.trim()) ? null : 'Geçerli bir e-posta gir'
}

/**
 * An e-mail address cut where a line may break when it does not fit: before the "@" and before
 * each dot of the domain, so that no name is broken in the middle. Joined, the parts give the
 * address back.
 */
export function emailBreakParts(address: string): string[] {
  const at = address.lastIndexOf('@')
  if (at <= 0) return [address]
  const domain = address.slice(at).split(/(?=\.)/)
  return [address.slice(0, at), ...domain]
}

/** The error of an account deletion, or null when it may be sent. */
export function deletionError(password: string, twoFactorOn: boolean, code: string): string | null {
  if (!password) return 'Şifreni gir'
  if (twoFactorOn && code.trim().length < 6) return 'Doğrulama kodunu gir'
  return null
}

/** A one-time code as typed, without white space. */
export function compactCode(code: string): string {
  return code.replace(/\s+/g, '')
}

export function formatDateTime(value?: string | null): string {
  if (!value) return '—'
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return '—'
  return date.toLocaleString('tr-TR', { dateStyle: 'medium', timeStyle: 'short' })
}

export function formatDate(value?: string | null): string {
  if (!value) return '—'
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return '—'
  return date.toLocaleDateString('tr-TR', { dateStyle: 'medium' })
}

const PLATFORMS: Record<string, { icon: string; label: string }> = {
  windows: { icon: 'pi pi-microsoft', label: 'Windows' },
  linux: { icon: 'pi pi-desktop', label: 'Linux' },
  macos: { icon: 'pi pi-apple', label: 'macOS' },
  android: { icon: 'pi pi-android', label: 'Android' },
  ios: { icon: 'pi pi-mobile', label: 'iOS' },
  web: { icon: 'pi pi-globe', label: 'Web' },
}

export function platformIcon(platform?: string | null): string {
  return (platform && PLATFORMS[platform]?.icon) || 'pi pi-desktop'
}

export function platformLabel(platform?: string | null): string {
  return (platform && PLATFORMS[platform]?.label) || platform || '?'
}

export function lastSeen(value: string | null | undefined, now = Date.now()): string {
  if (!value) return '—'
  const at = new Date(value).getTime()
  if (Number.isNaN(at)) return '—'
  const seconds = (now - at) / 1000
  if (seconds < 60) return 'az önce'
  if (seconds < 3600) return `${Math.floor(seconds / 60)} dk önce`
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} sa önce`
  return formatDateTime(value)
}

export function shortAgent(agent?: string | null): string {
  if (!agent) return ''
  return agent.length > 40 ? `${agent.slice(0, 40)}…` : agent
}
