// What the notes feature gives the frame: the visit and departure reports that fire the
// reminders meant for entering and leaving the application.
import { installFrameServices } from '@/shared/frameServices'
import { notesApi } from './notesApi'

export function installNotesServices(): () => void {
  return installFrameServices({
    notes: {
      trackVisit: () => void notesApi.trackVisit(),
      trackLeave: () => void notesApi.trackLeave(),
    },
  })
}
