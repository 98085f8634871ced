// Asks the user for a local folder: the shell's folder chooser inside the app, a text prompt in
// a plain browser. Null when the user cancelled.
import { isShell } from '@/platform'
import { shellModule } from '@/platform/shellBridge'

export async function pickFolder(title: string, browserPrompt: string): Promise<string | null> {
  if (!isShell()) {
    const answer = window.prompt(browserPrompt)
    return typeof answer === 'string' && answer ? answer : null
  }
  const dialog = await shellModule('dialog')
  const answer = await dialog.open({ directory: true, multiple: false, title })
  return typeof answer === 'string' && answer ? answer : null
}
