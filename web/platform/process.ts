// Ending or restarting the application (plug-in "process"). Neither call resolves: the
// process stops, and after a restart the new one loads the page afresh.
import { invoke } from './ipc'

export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code })
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
