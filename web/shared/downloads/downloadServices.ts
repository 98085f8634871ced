// What the download list gives the frame: its counts and the panel.
import { defineAsyncComponent, markRaw } from 'vue'
import { frameServices, installFrameServices, type FrameDownloads } from '@/shared/frameServices'
import { useDownloadsStore } from './downloads'

/** Installs the download services; call once the stores can be created (after Pinia). */
export function installDownloadServices(): () => void {
  const downloads = useDownloadsStore()
  const frameDownloads: FrameDownloads = {
    get unseenCount() {
      return downloads.unseen
    },
    get activeCount() {
      return downloads.activeCount
    },
    get panelOpen() {
      return downloads.panelOpen
    },
    set panelOpen(open: boolean) {
      downloads.panelOpen = open
    },
    hydrate: () => downloads.hydrate(),
    markSeen: () => downloads.markSeen(),
  }
  return installFrameServices({
    downloads: frameDownloads,
    panels: { ...frameServices().panels, DownloadsPanel: markRaw(defineAsyncComponent(() => import('./DownloadsPanel.vue'))) },
  })
}
