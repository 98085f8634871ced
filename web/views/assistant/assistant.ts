// The assistant's chat: drives the service's agent step by step for each user turn, keeps the
// chat entries, the open confirmation and the stored conversations. Signing out stops the turn
// and forgets the chat and the list.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { latestRequest } from '@/shared/loads/latestRequest'
import {
  assistantApi,
  type AgentAnswer,
  type AgentLink,
  type AgentRequest,
  type AttachedFile,
  type ConversationEntry,
  type EditedTexts,
} from './assistantApi'

export type AssistantRole = 'user' | 'assistant' | 'tool'

export interface AssistantMessage {
  id: number
  at: number
  role: AssistantRole
  text: string
  preview?: Record<string, unknown>
  confirm?: boolean
  editSubject?: string
  editBody?: string
  options?: string[]
  links?: AgentLink[]
  error?: boolean
  directive?: string
}

/** Agent steps one user turn may take before the user has to say "devam et". */
export const MAX_STEPS = 40
export const STOPPED_TEXT = '⏹ Durduruldu.'
export const NO_ANSWER_TEXT = 'Asistan yanıt veremedi.'
export const EMPTY_REPLY_TEXT = '(boş yanıt)'
export const STEP_LIMIT_TEXT = 'İş çok uzun sürdü, adım sınırına gelindi. "devam et" yazarak sürdürebilirsin.'
export const UPLOAD_FAILED_TEXT = 'Dosya yüklenemedi'

let nextId = 0

type Outcome = 'continue' | 'end'

function roleOf(value: unknown): AssistantRole {
  return value === 'user' || value === 'tool' ? value : 'assistant'
}

function timeOf(value: unknown): number {
  const at = typeof value === 'string' ? Date.parse(value) : NaN
  return Number.isFinite(at) ? at : Date.now()
}

const textOr = (value: unknown) => (typeof value === 'string' ? value : undefined)

export const useAssistantStore = defineStore('assistant', () => {
  const messages = ref<AssistantMessage[]>([])
  const loading = ref(false)
  const continuing = ref(false)
  const uploading = ref(false)
  const attached = ref<AttachedFile | null>(null)
  // What is typed in the composer and not sent yet. Kept here, not in the chat drawn, so that it
  // outlives the panel being minimised and opened again.
  const draft = ref('')
  const pendingToken = ref<string | null>(null)
  const conversationId = ref<string | number | null>(null)
  const conversations = ref<ConversationEntry[]>([])
  const convLoading = ref(false)
  const progressKey = ref<string | null>(null)

  let controller: AbortController | null = null
  // Changes whenever the chat is replaced; a turn of an older chat adds nothing to the new one.
  let chat = 0
  // The chat shown is the stored conversation opened last.
  const conversationLoad = latestRequest()

  function add(entry: Omit<AssistantMessage, 'id' | 'at'>): AssistantMessage {
    const message: AssistantMessage = { id: ++nextId, at: Date.now(), ...entry }
    messages.value.push(message)
    return message
  }

  function clearConfirmFlags() {
    for (const message of messages.value) if (message.confirm) message.confirm = false
  }

  function handle(answer: AgentAnswer): Outcome {
    if (answer.conversationId !== undefined && answer.conversationId !== null) conversationId.value = answer.conversationId
    const message = textOr(answer.message)
    if (answer.status === 'continue') {
      continuing.value = true
      pendingToken.value = null
      if (message) add({ role: 'tool', text: message })
      return 'continue'
    }
    continuing.value = false
    if (answer.status === 'confirmation') {
      const preview = answer.preview && typeof answer.preview === 'object' ? answer.preview : {}
      add({
        role: 'assistant',
        text: message ?? '',
        preview,
        confirm: true,
        ...(typeof preview.subject === 'string' ? { editSubject: preview.subject } : {}),
        ...(typeof preview.body === 'string' ? { editBody: preview.body } : {}),
      })
      pendingToken.value = textOr(answer.resumeToken) ?? null
    } else if (answer.status === 'clarification') {
      add({ role: 'assistant', text: message ?? '', options: Array.isArray(answer.options) ? answer.options.map(String) : [] })
      pendingToken.value = null
    } else {
      add({
        role: 'assistant',
        text: message || EMPTY_REPLY_TEXT,
        ...(Array.isArray(answer.links) ? { links: answer.links } : {}),
        ...(answer.status === 'error' ? { error: true } : {}),
      })
      pendingToken.value = null
    }
    return 'end'
  }

  async function runTurn(first: AgentRequest): Promise<void> {
    const abort = new AbortController()
    const turnChat = chat
    controller = abort
    loading.value = true
    progressKey.value = null
    let failed = false
    try {
      let request: AgentRequest = conversationId.value !== null ? { ...first, conversationId: conversationId.value } : first
      for (let step = 0; step < MAX_STEPS; step++) {
        const result = await assistantApi.agent(request, abort.signal)
        if (turnChat !== chat) return
        if (!result.ok) {
          failed = true
          const text = result.status === 0 && abort.signal.aborted ? STOPPED_TEXT : result.error || NO_ANSWER_TEXT
          add({ role: 'assistant', text, error: true })
          pendingToken.value = null
          continuing.value = false
          break
        }
        if (!result.data) break
        if (handle(result.data) === 'end') break
        request = {
          ...(conversationId.value !== null ? { conversationId: conversationId.value } : {}),
          resumeToken: result.data.resumeToken,
        }
      }
      if (continuing.value) {
        continuing.value = false
        add({ role: 'assistant', text: STEP_LIMIT_TEXT, error: true })
      }
      if (!failed) void loadConversations()
    } finally {
      if (controller === abort) {
        loading.value = false
        continuing.value = false
        controller = null
        progressKey.value = null
      }
    }
  }

  function busy(): boolean {
    return loading.value
  }

  async function send(text: string): Promise<void> {
    const message = text.trim()
    if ((!message && !attached.value) || busy() || pendingToken.value || uploading.value) return
    const file = attached.value
    add({ role: 'user', text: file ? (message ? `📎 ${file.fileName}\n${message}` : `📎 ${file.fileName}`) : message })
    attached.value = null
    await runTurn({ message, ...(file ? { attachedFile: { ...file } } : {}) })
  }

  async function respondConfirm(accept: boolean, message?: AssistantMessage): Promise<void> {
    const token = pendingToken.value
    if (!token || busy()) return
    clearConfirmFlags()
    add({ role: 'user', text: accept ? '✅ Onayladım' : '❌ İptal' })
    let edits: EditedTexts | undefined
    if (accept && message && (message.editSubject !== undefined || message.editBody !== undefined)) {
      edits = {
        ...(message.editSubject !== undefined ? { subject: message.editSubject } : {}),
        ...(message.editBody !== undefined ? { body: message.editBody } : {}),
      }
    }
    pendingToken.value = null
    await runTurn({ resumeToken: token, confirm: accept, ...(edits ? { edits } : {}) })
  }

  async function pickOption(text: string, message: AssistantMessage): Promise<void> {
    if (busy()) return
    delete message.options
    add({ role: 'user', text })
    await runTurn({ message: text })
  }

  async function recompose(message: AssistantMessage): Promise<void> {
    const directive = (message.directive ?? '').trim()
    const token = pendingToken.value
    if (!directive || !token || busy()) return
    clearConfirmFlags()
    add({ role: 'user', text: `↺ ${directive}` })
    pendingToken.value = null
    await runTurn({ message: directive, resumeToken: token })
  }

  function stop() {
    controller?.abort()
  }

  async function upload(file: File): Promise<string | null> {
    if (uploading.value) return null
    uploading.value = true
    try {
      const result = await assistantApi.upload(file)
      const id = result.ok ? result.data?.id : undefined
      if (!result.ok || !id) {
        attached.value = null
        return (!result.ok && result.error) || UPLOAD_FAILED_TEXT
      }
      attached.value = {
        fileId: String(id),
        fileName: result.data?.fileName || file.name,
        contentType: result.data?.contentType || file.type,
      }
      return null
    } finally {
      uploading.value = false
    }
  }

  // Loaded again after every rename and deletion: the list shows the answer of its last load.
  const conversationsLoad = latestRequest()
  async function loadConversations(): Promise<void> {
    const request = conversationsLoad.begin()
    convLoading.value = true
    try {
      const result = await assistantApi.conversations()
      if (request.current && result.ok && Array.isArray(result.data)) conversations.value = result.data
    } finally {
      if (request.current) convLoading.value = false
    }
  }

  async function open(id: string | number): Promise<boolean> {
    if (busy()) return false
    const request = conversationLoad.begin()
    const result = await assistantApi.conversation(id)
    if (!request.current || !result.ok || busy()) return false
    chat += 1
    conversationId.value = id
    pendingToken.value = null
    attached.value = null
    const stored = Array.isArray(result.data?.messages) ? result.data.messages : []
    messages.value = stored.map((entry) => ({
      id: ++nextId,
      at: timeOf(entry.createdAt),
      role: roleOf(entry.role),
      text: typeof entry.content === 'string' ? entry.content : entry.content == null ? '' : String(entry.content),
    }))
    return true
  }

  function newConversation() {
    conversationLoad.cancel()
    stop()
    chat += 1
    if (controller) {
      // The stopped turn ends without touching the new chat.
      controller = null
      loading.value = false
      continuing.value = false
      progressKey.value = null
    }
    messages.value = []
    pendingToken.value = null
    conversationId.value = null
    attached.value = null
  }

  // Stops the turn on its way; the store's state goes back by itself.

  async function rename(id: string | number, title: string): Promise<boolean> {
    const ok = await assistantApi.rename(id, title)
    if (ok) await loadConversations()
    return ok
  }

  async function remove(id: string | number): Promise<boolean> {
    const result = await assistantApi.remove(id)
    if (!result.ok) return false
    if (conversationId.value === id) newConversation()
    await loadConversations()
    return true
  }

  function onProgress(key: string) {
    if (loading.value) progressKey.value = key || null
  }

  function detach() {
    attached.value = null
  }

  return {
    messages,
    loading,
    continuing,
    uploading,
    attached,
    draft,
    pendingToken,
    conversationId,
    conversations,
    convLoading,
    progressKey,
    send,
    respondConfirm,
    pickOption,
    recompose,
    stop,
    upload,
    loadConversations,
    open,
    newConversation,
    clear: newConversation,
    rename,
    remove,
    onProgress,
    detach,
  }
})
