// The feature pages of the front end, in groups. The router builds one route per item, the
// frame draws its menus from it and module gating closes items or whole groups by path or id.
import type { PlatformName } from '@/shared/stores/platformState'

export interface NavItem {
  label: string
  path: string
  icon: string
  /** Platforms on which the item exists; absent means everywhere. */
  platforms?: readonly PlatformName[]
}

export interface NavGroup {
  id: string
  label: string
  icon: string
  children: readonly NavItem[]
}

const DESKTOP_ANDROID: readonly PlatformName[] = ['desktop', 'android']
const DESKTOP: readonly PlatformName[] = ['desktop']

export const NAVIGATION: readonly NavGroup[] = [
  {
    id: 'home',
    label: 'Ana Sayfa',
    icon: 'pi pi-home',
    children: [{ label: 'Genel', path: '/home', icon: 'pi pi-home' }],
  },
  {
    id: 'sharing',
    label: 'Paylaşım',
    icon: 'pi pi-share-alt',
    children: [{ label: 'Dosya Paylaşım', path: '/sharing/files', icon: 'pi pi-upload' }],
  },
  {
    id: 'storage',
    label: 'Depolama',
    icon: 'pi pi-folder',
    children: [
      { label: 'Dosya Yöneticisi', path: '/storage/files', icon: 'pi pi-folder-open' },
      { label: 'Benimle Paylaşılanlar', path: '/storage/shared', icon: 'pi pi-users' },
      { label: 'Notlarım', path: '/storage/notes', icon: 'pi pi-pencil' },
      { label: 'Senkronizasyon', path: '/storage/sync', icon: 'pi pi-sync', platforms: DESKTOP_ANDROID },
      { label: 'Pano', path: '/storage/clipboard', icon: 'pi pi-clipboard', platforms: DESKTOP },
    ],
  },
  {
    id: 'server',
    label: 'Sunucu',
    icon: 'pi pi-server',
    children: [
      { label: 'SSH', path: '/server/ssh', icon: 'pi pi-code', platforms: DESKTOP_ANDROID },
      { label: 'Database', path: '/server/database', icon: 'pi pi-database', platforms: DESKTOP_ANDROID },
      { label: 'Redis', path: '/server/redis', icon: 'pi pi-bolt', platforms: DESKTOP_ANDROID },
      { label: 'Mail', path: '/server/mail', icon: 'pi pi-envelope' },
    ],
  },
  {
    id: 'media',
    label: 'Medya',
    icon: 'pi pi-video',
    children: [{ label: 'Party ile İzle', path: '/media/watch-party', icon: 'pi pi-play' }],
  },
  {
    id: 'tools',
    label: 'Araçlar',
    icon: 'pi pi-wrench',
    children: [
      { label: 'Network', path: '/tools/network', icon: 'pi pi-wifi', platforms: DESKTOP_ANDROID },
      { label: 'Archive', path: '/tools/archive', icon: 'pi pi-box', platforms: DESKTOP_ANDROID },
    ],
  },
  {
    id: 'community',
    label: 'Community',
    icon: 'pi pi-users',
    children: [
      { label: 'Akış', path: '/community/feed', icon: 'pi pi-comments' },
      { label: 'Uygulamalar', path: '/community/apps', icon: 'pi pi-th-large' },
      { label: 'Sesli Sohbet', path: '/community/voice', icon: 'pi pi-microphone', platforms: DESKTOP },
    ],
  },
  {
    id: 'gamemanager',
    label: 'Game Manager',
    icon: 'pi pi-box',
    children: [{ label: 'Projeler', path: '/gamemanager', icon: 'pi pi-box' }],
  },
]

/** Joins a group's and an item's label the way page titles show them. */
export function joinLabels(group: NavGroup, item: NavItem): string {
  return `${group.label} — ${item.label}`
}
