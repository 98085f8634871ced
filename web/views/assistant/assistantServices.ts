// What the assistant gives the frame: its docked panel, the reply watcher, the opener behind
// `assistant:open` and the mobile navigation, and the hub's progress reports.
import { defineAsyncComponent, markRaw, watch } from 'vue'
import { installAssistantProgress } from '@/shared/featureSeams'
import { frameServices, installFrameServices } from '@/shared/frameServices'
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
      store.conversations = []
      panel.minimize()
      panel.unseen = 0
    },
  )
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
    stopSessionWatch()
    uninstallFrame()
    uninstallProgress()
    window.removeEventListener(ASSISTANT_OPEN_EVENT, onOpen)
  }
}
