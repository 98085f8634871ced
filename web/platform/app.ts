// The application's name and version as the shell's package reports them (plug-in "app").
import { invoke } from './ipc'

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name')
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}
