// What the assistant gives the frame: its docked panel, the reply watcher, the opener behind
// `assistant:open` and the mobile navigation, the hub's progress reports, and the return of an
// unsent prompt kept through a forced sign-out.
import { defineAsyncComponent, markRaw, watch } from 'vue'
import { installAssistantProgress } from '@/shared/featureSeams'
import { frameServices, installFrameServices } from '@/shared/frameServices'
import { afterTyped, joinKeptWork, keptPreview, restoreKeptWorkWith } from '@/shared/keptWork'
import { useAuthStore } from '@/shared/stores/auth'
import { useAssistantStore } from './assistant'
import { useAssistantPanelState, watchReplies } from './assistantPanel'

export const ASSISTANT_OPEN_EVENT = 'assistant:open'

/** Installs the assistant services; call once the stores can be created (after Pinia). */
export function installAssistantServices(): () => void {
  const store = useAssistantStore()
  const panel = useAssistantPanelState()
  let stopWatching: (() => void) | null = null
  const onOpen = () => panel.open()
  window.addEventListener(ASSISTANT_OPEN_EVENT, onOpen)
  const uninstallProgress = installAssistantProgress((key) => store.onProgress(key))
  // Another account may sign in next: its chat starts empty.
  const stopSessionWatch = watch(
    () => useAuthStore().isAuthenticated,
    (signedIn) => {
      if (signedIn) return
      store.newConversation()
      store.draft = ''
      store.conversations = []
      panel.minimize()
      panel.unseen = 0
    },
  )
  const uninstallKept = keepPrompt(store, panel)
  const uninstallFrame = installFrameServices({
    assistant: {
      installReplyWatcher() {
        stopWatching ??= watchReplies()
      },
      open: () => panel.open(),
    },
    panels: { ...frameServices().panels, AssistantPanel: markRaw(defineAsyncComponent(() => import('./AssistantPanel.vue'))) },
  })
  return () => {
    stopWatching?.()
    uninstallKept()
    stopSessionWatch()
    uninstallFrame()
    uninstallProgress()
    window.removeEventListener(ASSISTANT_OPEN_EVENT, onOpen)
  }
}

/**
 * A prompt typed and not sent is kept through a sign-out the service forced, and put back in the
 * composer, with the panel open, when the same account signs in again.
 */
function keepPrompt(store: ReturnType<typeof useAssistantStore>, panel: ReturnType<typeof useAssistantPanelState>): () => void {
  const leave = joinKeptWork(() =>
    store.draft.trim() ? [{ kind: 'assistant', label: 'Asistan', preview: keptPreview(store.draft), data: { text: store.draft } }] : [],
  )
  const stopRestoring = restoreKeptWorkWith('assistant', (item) => {
    const text = (item.data as { text?: unknown } | null)?.text
    if (typeof text !== 'string') return
    store.draft = afterTyped(store.draft, text)
    panel.open()
  })
  return () => {
    leave()
    stopRestoring()
  }
}
