// The view of each route that has one of its own. Routes without an entry here show
// PlaceholderPage; a feature adds its view by adding a line (a lazy import keeps it in its
// own chunk).
import type { Component } from 'vue'

export type LazyView = () => Promise<Component | { default: Component }>

export const ROUTE_VIEWS: Readonly<Record<string, LazyView>> = {
  // accounts
  '/login': () => import('@/views/auth/LoginView.vue'),
  '/register': () => import('@/views/auth/RegisterView.vue'),
  '/verify': () => import('@/views/auth/VerifyView.vue'),
  '/locked': () => import('@/views/auth/LockedView.vue'),
  '/forgot': () => import('@/views/auth/ForgotView.vue'),
  '/profile': () => import('@/views/profile/ProfileView.vue'),
  '/profile/:username': () => import('@/views/profile/PublicProfileView.vue'),
  '/home': () => import('@/views/home/HomeView.vue'),
  // network and archive tools
  '/tools/network': () => import('@/views/net/NetworkView.vue'),
  '/tools/archive': () => import('@/views/archive/ArchiveView.vue'),
  // voice chat
  '/community/voice': () => import('@/views/voice/VoiceView.vue'),
  // database and Redis clients
  '/server/database': () => import('@/views/db/DatabaseView.vue'),
  '/server/redis': () => import('@/views/redisdb/RedisView.vue'),
  // remote shell and files
  '/server/ssh': () => import('@/views/ssh/SshView.vue'),
  // game projects
  '/gamemanager': () => import('@/views/games/GameManagerView.vue'),
  // mail
  '/server/mail': () => import('@/views/mail/MailView.vue'),
  // notes
  '/storage/notes': () => import('@/views/notes/NotesView.vue'),
  // file sharing
  '/sharing/files': () => import('@/views/fileshare/FileShareView.vue'),
  // storage
  '/storage/files': () => import('@/views/storage/StorageView.vue'),
  // sharing with friends
  '/storage/shared': () => import('@/views/storage/friend-shares/SharedWithMeView.vue'),
  // folder sync (the clipboard route opens the same page on its clipboard tab)
  '/storage/sync': () => import('@/views/sync/SyncView.vue'),
  '/storage/clipboard': () => import('@/views/sync/SyncView.vue'),
  '/share/:code': () => import('@/views/shared-link/SharedLinkView.vue'),
  '/d/:id': () => import('@/views/shared-link/SharedLinkView.vue'),
  // community feed and app store
  '/community/feed': () => import('@/views/community/CommunityScriptsView.vue'),
  '/community/apps': () => import('@/views/community/CommunityAppsView.vue'),
  // assistant
  '/assistant': () => import('@/views/assistant/AssistantView.vue'),
  // watch party
  '/media/watch-party': () => import('@/views/watchparty/WatchPartyLobby.vue'),
  '/media/watch-party/:code': () => import('@/views/watchparty/WatchPartyRoom.vue'),
}
