// What a module keeps outside a store lives as long as the page, across sign-outs. Whatever holds a
// user's data there is made with `sessionRef`/`sessionState` (forgotten at sign-out); whatever else
// a module keeps, and every direct use of the device's storage, is on a list below with its reason,
// so a new module-level list or stored key cannot hold one user's data into the next session unseen.
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>(['/web/**/*.ts', '/web/**/*.vue', '!/web/**/*.test.ts', '!/web/**/testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

// The script a module runs once per page: a .ts file whole, a component's plain <script> block
// (its <script setup> runs per instance).
function moduleScript(file: string, text: string): string {
  if (file.endsWith('.ts')) return text
  return [...text.matchAll(/<script(?![^>]*\bsetup\b)[^>]*>([\s\S]*?)<\/script>/g)].map((match) => match[1]).join('\n')
}

// A declaration at the top level (no indentation) that can change: any `let`, and a `const`
// holding a ref, a reactive object, an empty collection or an empty literal.
const MUTABLE =
  /^(?:export )?(?:let (\w+)|const (\w+)(?:: [^=]+)? = (?:ref|shallowRef|reactive|shallowReactive)\b|const (\w+)(?:: [^=]+)? = new (?:Map|Set|WeakMap)(?:<.*>)?\(\)|const (\w+)(?:: [^=]+)? = (?:\[\]|\{\}))/gm

function moduleState(): string[] {
  return Object.entries(sources).flatMap(([file, text]) =>
    [...moduleScript(file, text).matchAll(MUTABLE)].map((match) => `${file}:${match.slice(1).find(Boolean)}`),
  )
}

/** Module-level state that holds no user's data, and why. */
const DEVICE_MODULE_STATE: Record<string, string> = {
  // The page's platform and the frame's one-time wiring.
  '/web/shared/stores/platformState.ts:current': 'the platform the page runs on',
  '/web/shared/stores/platformState.ts:ready': 'the platform is known',
  '/web/shared/stores/modules.ts:DEFAULT_DISABLED': 'a constant',
  '/web/shared/stores/notifications.ts:permission': 'the system’s answer on notifications',
  '/web/shared/ui/useSysDeps.ts:shared': 'the system’s media components',
  '/web/shared/ui/dismiss.ts:layers': 'the layers open on the screen',
  '/web/shared/ui/dismiss.ts:escapeArmed': 'the layers open on the screen',
  '/web/shared/ui/dismiss.ts:discard': 'the question before unsaved input is dropped',
  '/web/shared/ui/dismiss.ts:discarding': 'the question before unsaved input is dropped',
  '/web/shared/ui/dismiss.ts:discardHost': 'the question before unsaved input is dropped',
  '/web/shared/ui/dismiss.ts:typingIn': 'the question before unsaved input is dropped',
  '/web/shared/deepLinks.ts:router': 'wiring',
  '/web/shared/frameServices.ts:current': 'wiring',
  '/web/shared/featureSeams.ts:friends': 'wiring',
  '/web/shared/featureSeams.ts:assistantProgress': 'wiring',
  '/web/shared/featureSeams.ts:lentPanels': 'wiring',
  '/web/app/fullscreenBridge.ts:installed': 'wiring',
  '/web/app/sessionServices.ts:installed': 'wiring',
  '/web/app/frame/AppShell.vue:replyWatcherInstalled': 'wiring',
  '/web/views/sync/syncStore.ts:listening': 'the back end’s events are listened to once',
  '/web/shared/syncSession.ts:started': 'the back end’s sync start in flight, for whoever is signed in',
  // The notification hub follows the token: the session services connect it again at every change.
  '/web/shared/hub/notificationHub.ts:connection': 'rebuilt for every token',
  '/web/shared/hub/notificationHub.ts:connectionToken': 'rebuilt for every token',
  '/web/shared/hub/notificationHub.ts:starting': 'rebuilt for every token',
  '/web/shared/hub/notificationHub.ts:queue': 'rebuilt for every token',
  // The program's own updates.
  '/web/shared/updater.ts:update': 'program update',
  '/web/shared/updater.ts:updState': 'program update',
  '/web/shared/updater.ts:updProgress': 'program update',
  '/web/shared/updater.ts:updError': 'program update',
  '/web/shared/updater.ts:dismissedVersion': 'program update',
  '/web/shared/updater.ts:booted': 'program update',
  '/web/shared/updater.ts:hardBlock': 'program update',
  '/web/shared/updater.ts:pending': 'program update',
  '/web/shared/updater.ts:identity': 'program update',
  '/web/shared/updater.ts:scheduled': 'program update',
  // Colours picked for server hosts on this device (kept in local storage for every user).
  '/web/shared/connections/hostColors.ts:hostColors': 'a setting of the device',
  // The sign-out and the session themselves.
  '/web/shared/signOut.ts:resets': 'the sign-out’s members',
  '/web/shared/signOut.ts:forgets': 'the sign-out’s members',
  '/web/shared/signOut.ts:ended': 'counts sign-outs',
  '/web/shared/signOut.ts:unnamed': 'a counter',
  '/web/services/session.ts:epoch': 'the session itself',
  '/web/services/session.ts:controller': 'the session itself',
  // Open handles of the store files, and the device's own name.
  '/web/services/storeFiles.ts:openFiles': 'file handles',
  '/web/services/deviceInfo.ts:computed': 'the device’s name',
  // Counters of ids.
  '/web/views/ssh/sftpDownloadList.ts:counter': 'a counter',
  '/web/views/assistant/assistant.ts:nextId': 'a counter',
}

// Where the page touches the device's storage itself rather than through the account's helper
// (services/accountStorage.ts), and what it keeps there.
const DEVICE_STORAGE_USERS: Record<string, string> = {
  '/web/services/accountStorage.ts': 'the account’s helper itself',
  '/web/services/persistedValue.ts': 'one value in a store file or local storage, for the helpers',
  '/web/services/storeFiles.ts': 'opens the store files',
  '/web/services/tokenStore.ts': 'auth.json: the bearer token (cleared at sign-out) and the remembered device',
  '/web/platform/store.ts': 'the store files outside the shell',
  '/web/shared/stores/modules.ts': 'modules.json: the service’s module switches',
  '/web/shared/downloads/downloads.ts': 'settings.json: the download folder of the device',
  '/web/shared/connections/hostColors.ts': 'sshHostColors: colours of server hosts on the device',
  '/web/views/notes/NotesView.vue': 'notesSortBy, notesSortAsc: how the device sorts the notes list',
  '/web/views/watchparty/watchParty.ts': 'wp_token_<code> of a guest (a signed-in user’s go through the helper)',
  '/web/app/frame/AppShell.vue': 'the hint shown once in a plain browser',
}

const STORAGE_USE = /\blocalStorage\b|\bopenStoreFile\(|\bpersistedValue[<(]|shellModule\('store'\)/

describe('nothing of a user outlives the session unseen', () => {
  it('finds module state in scripts and in a component’s plain script block, not in its setup', () => {
    const vue = '<script lang="ts">\nlet once = false\n</script>\n<script setup lang="ts">\nlet perView = 0\n</script>'
    expect([...moduleScript('/x.vue', vue).matchAll(MUTABLE)].map((match) => match.slice(1).find(Boolean))).toEqual(['once'])
    const ts = "const list = new Map<string, () => void>()\nconst TABLE = new Set(['a'])\n  let inner = 1\nexport const items = ref([])"
    expect([...ts.matchAll(MUTABLE)].map((match) => match.slice(1).find(Boolean))).toEqual(['list', 'items'])
  })

  it('every module-level value is forgotten at sign-out or on the device-wide list', () => {
    expect(moduleState().sort()).toEqual(Object.keys(DEVICE_MODULE_STATE).sort())
  })

  it('only the listed modules keep values on the device without the account’s helper', () => {
    const users = Object.entries(sources)
      .filter(([, text]) => STORAGE_USE.test(text))
      .map(([file]) => file)
    expect(users.sort()).toEqual(Object.keys(DEVICE_STORAGE_USERS).sort())
  })
})
