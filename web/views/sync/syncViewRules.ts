// What the sync page shows for a status, its tabs and its activity rows, and its timings.
import { timeAgo, type ActivityOp, type SyncStatus } from './syncModel'

export const FLASH_MS = 3_500
export const POLL_MS = 4_000

export const SYNC_TABS = [
  { name: 'files', label: 'Dosyalar' },
  { name: 'conflicts', label: 'Çakışmalar' },
  { name: 'deleted', label: 'Silinenler' },
  { name: 'activity', label: 'Etkinlik' },
  { name: 'devices', label: 'Cihazlarım' },
  { name: 'clipboard', label: 'Pano' },
  { name: 'shares', label: 'Paylaşımlar' },
  { name: 'settings', label: 'Ayarlar' },
] as const

export type SyncTab = (typeof SYNC_TABS)[number]['name']

export function isSyncTab(value: string): value is SyncTab {
  return SYNC_TABS.some((t) => t.name === value)
}

/** What the clipboard tab hands the page so that `clip:event` reaches it. */
export interface ClipTabHandle {
  onAdded(payload: unknown): void
  onRemoved(payload: unknown): void
}

export const STATUS_LOOK: Record<string, { label: string; icon: string }> = {
  idle: { label: 'Güncel', icon: 'pi pi-check-circle' },
  syncing: { label: 'Eşitleniyor', icon: 'pi pi-spin pi-sync' },
  paused: { label: 'Duraklatıldı', icon: 'pi pi-pause-circle' },
  offline: { label: 'Çevrimdışı', icon: 'pi pi-cloud' },
  error: { label: 'Hata', icon: 'pi pi-times-circle' },
}

export const ACTIVITY_LOOK: Record<ActivityOp, { text: string; icon: string }> = {
  add: { text: 'ekledi', icon: 'pi pi-plus' },
  modify: { text: 'değiştirdi', icon: 'pi pi-pencil' },
  delete: { text: 'sildi', icon: 'pi pi-trash' },
  move: { text: 'taşıdı', icon: 'pi pi-arrows-h' },
  restore: { text: 'geri yükledi', icon: 'pi pi-replay' },
  conflict: { text: 'çakışma', icon: 'pi pi-exclamation-triangle' },
}

/**
 * The status bar's look: an engine at rest with warnings standing is not "Güncel" — both are
 * true, and the bar says the one that needs the user.
 */
export function statusLook(status: SyncStatus, warnings: number): { label: string; icon: string } {
  if (status.state === 'idle' && warnings > 0) return { label: 'Uyarı var', icon: 'pi pi-exclamation-triangle' }
  return STATUS_LOOK[status.state] ?? STATUS_LOOK.idle
}

/** The status bar's line, and the transfer's whole percentage when one runs. */
export function statusLine(status: SyncStatus, now: number = Date.now(), warnings = 0): { text: string; progress: number | null } {
  const t = status.transferring
  if (t) {
    const percent = Math.round(t.progress * 100)
    return { text: `${t.dir === 'up' ? '↑' : '↓'} ${t.name} · %${percent}`, progress: percent }
  }
  if (status.state === 'error' || status.state === 'offline') {
    const reason = status.error || (status.state === 'offline' ? 'Sunucuya ulaşılamıyor' : 'Bilinmeyen hata')
    const last = status.lastSyncAt ? ` · son başarılı eşitleme ${timeAgo(status.lastSyncAt, now)}` : ''
    return { text: reason + last, progress: null }
  }
  const head = status.queued > 0 ? `${status.queued} öğe sırada` : warnings > 0 ? `${warnings} uyarı` : 'Her şey güncel'
  const last = status.lastSyncAt ? ` · son eşitleme ${timeAgo(status.lastSyncAt, now)}` : ''
  return { text: head + last, progress: null }
}
