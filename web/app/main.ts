// Bootstrap: creates the application and its stores, settles the platform, starts module
// gating, installs the router and the theme, and mounts the frame.
import 'primeicons/primeicons.css'
import './styles.css'
import { createApp, defineAsyncComponent } from 'vue'
import PrimeVue from 'primevue/config'
import { quietTooltip } from './tooltip'
import { isShell } from '@/platform'
import App from './App.vue'
import { installAccountServices } from './accountServices'
import { installDownloadServices } from '@/shared/downloads/downloadServices'
import { installNotesServices } from '@/views/notes/notesServices'
import { installFriendsServices } from '@/views/friends/friendsServices'
import { installAssistantServices } from '@/views/assistant/assistantServices'
import { installMailDrafts } from '@/views/mail/mailDrafts'
import { installLentPanels } from '@/shared/featureSeams'
import { blockBrowserContextMenu } from './contextMenuGuard'
import { notePickedFiles } from '@/platform/pickedFiles'
import { initPlatform } from '@/shared/stores/platformState'
import { createAppPinia } from '@/shared/stores/appPinia'
import { shellModule } from '@/platform/shellBridge'
import { createAppRouter } from './router'
import { useModulesStore } from '@/shared/stores/modules'
import { DARK_MODE_CLASS, themeOptions } from './theme'

const app = createApp(App)
createAppPinia(app)
installAccountServices()
installDownloadServices()
installNotesServices()
installFriendsServices()
installAssistantServices()
installMailDrafts()
installLentPanels({ SyncRootPanel: defineAsyncComponent(() => import('@/views/sync/SyncRootPanel.vue')) })
void initPlatform()
void useModulesStore().init()
app.use(createAppRouter())
app.use(PrimeVue, { theme: themeOptions() })
app.directive('tooltip', quietTooltip)
document.documentElement.classList.add(DARK_MODE_CLASS)
blockBrowserContextMenu()
// A file picked or dropped can be read again as it is on disk when it is sent again.
notePickedFiles()
// The window never opens another: links meant for a new window (Markdown links among them)
// open with the system.
if (isShell()) shellModule('opener').then((opener) => opener.installExternalLinks(), () => {})
app.mount('#app')
