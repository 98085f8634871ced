// Messages of the service's notification hub that belong to the frame: a changed gating
// document and a new release. The hub connection registers each entry on its connection
// (connection.on(name, handler)).
import { useModulesStore } from '@/shared/stores/modules'
import { checkForUpdate } from '@/shared/updater'

export type HubHandler = (...args: unknown[]) => void

export function frameHubHandlers(): Record<string, HubHandler> {
  const modules = useModulesStore()
  return {
    ModulesChanged: (document) => modules.applyPushed(document),
    AppUpdateAvailable: () => void checkForUpdate(),
  }
}
