// What the notes feature gives the frame: the visit and departure reports that fire the
// reminders meant for entering and leaving the application, and the return of a note's text kept
// through a forced sign-out.
import { installFrameServices } from '@/shared/frameServices'
import { notesApi } from './notesApi'
import { installNoteRestore } from './noteDrafts'

export function installNotesServices(): () => void {
  const uninstallRestore = installNoteRestore()
  const uninstallFrame = installFrameServices({
    notes: {
      trackVisit: () => void notesApi.trackVisit(),
      trackLeave: () => void notesApi.trackLeave(),
    },
  })
  return () => {
    uninstallRestore()
    uninstallFrame()
  }
}
