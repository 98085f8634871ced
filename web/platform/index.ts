// Public API of the shell bridge. Each shell plug-in gets its own module next to this one
// (e.g. `@/platform/http`) that callers import on demand, so a plug-in's code is only
// loaded by the pages that use it; this entry stays limited to the core channel.
export { invoke, listen, isShell, NOT_IN_SHELL_ERROR } from './ipc'
export type { EventHandler, InvokeArgs, InvokeOptions, OrvaneIpcBridge, ShellEvent, UnlistenFn } from './ipc'
