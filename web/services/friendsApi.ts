// Friends and chat on the service: the friend list, requests, user search and one-to-one messages.
import { apiClient } from '@/services/apiClient'

export interface FriendRecord {
  id: number
  friendId: number
  username: string
  avatarFileId?: string | null
  badge?: string | null
  isOnline?: boolean
  unreadCount: number
}

export interface IncomingRequest {
  id: number
  senderId: number
  senderUsername: string
  senderAvatarFileId?: string | null
  senderBadge?: string | null
}

export interface OutgoingRequest {
  id: number
  receiverUsername: string
  receiverAvatarFileId?: string | null
}

export interface UserSearchHit {
  id: number
  username: string
  avatarFileId?: string | null
  badge?: string | null
  bio?: string | null
  friendshipStatus: 'none' | 'pending_sent' | 'pending_received' | 'friends' | string
  requestId?: number | null
}

export interface FriendChatMessage {
  id: number
  senderId: number
  receiverId: number
  senderUsername?: string
  isMine: boolean
  isRead: boolean
  messageType: 'text' | 'image' | 'file' | string
  content?: string | null
  fileId?: string | null
  fileName?: string | null
  fileSize?: number | null
  createdAt: string
}

export interface Conversation {
  friendId: number
  friendUsername: string
  friendAvatarFileId?: string | null
  friendBadge?: string | null
  isOnline?: boolean
  lastMessage?: FriendChatMessage | null
  unreadCount: number
}

const seg = (value: number | string) => encodeURIComponent(String(value))

export const friendsApi = {
  list: () => apiClient.get<{ friends?: FriendRecord[] }>('/friends'),
  counts: () => apiClient.get('/friends/count'),
  incoming: () => apiClient.get<{ requests?: IncomingRequest[] }>('/friends/requests/incoming'),
  outgoing: () => apiClient.get<{ requests?: OutgoingRequest[] }>('/friends/requests/outgoing'),
  search: (text: string) => apiClient.get<{ users?: UserSearchHit[] }>(`/friends/search?q=${encodeURIComponent(text)}`),
  sendRequest: (userId: number) => apiClient.post<{ requestId?: number }>('/friends/requests', { userId }),
  accept: (requestId: number) => apiClient.post(`/friends/requests/${seg(requestId)}/accept`),
  reject: (requestId: number) => apiClient.post(`/friends/requests/${seg(requestId)}/reject`),
  cancel: (requestId: number) => apiClient.del(`/friends/requests/${seg(requestId)}`),
  remove: (friendId: number) => apiClient.del(`/friends/${seg(friendId)}`),
  status: (userId: number) => apiClient.get(`/friends/status/${seg(userId)}`),
}

export const chatApi = {
  conversations: () => apiClient.get<{ conversations?: Conversation[] }>('/chat/conversations'),
  messages: (friendId: number, limit = 50, beforeId?: number) =>
    apiClient.get<{ messages?: FriendChatMessage[] }>(
      `/chat/messages/${seg(friendId)}?limit=${limit}${beforeId === undefined ? '' : `&beforeId=${beforeId}`}`,
    ),
  send: (receiverId: number, content: string) =>
    apiClient.post<{ message?: FriendChatMessage }>('/chat/messages', { receiverId, content }),
  sendFile: (receiverId: number, file: File) => {
    const form = new FormData()
    form.append('receiverId', String(receiverId))
    form.append('file', file)
    return apiClient.upload<{ message?: FriendChatMessage }>('/chat/messages/file', form)
  },
  markRead: (friendId: number) => apiClient.post(`/chat/read/${seg(friendId)}`),
  unread: () => apiClient.get('/chat/unread'),
  delete: (messageId: number) => apiClient.del(`/chat/messages/${seg(messageId)}`),
  typing: (friendId: number) => apiClient.post(`/chat/typing/${seg(friendId)}`),
  fileBlob: (fileId: string) => apiClient.getBlob(`/chat/file/${seg(fileId)}`),
}
