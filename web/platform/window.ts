// The state of the app's window `main` (plug-in "window"): what the page may ask and change.
import { invoke } from './ipc'

const label = 'main'

export function isVisible(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_visible', { label })
}

export function isFocused(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_focused', { label })
}

export function isMinimized(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_minimized', { label })
}

export async function setFullscreen(value: boolean): Promise<void> {
  await invoke('plugin:window|set_fullscreen', { label, value })
}
