// Mail written and not sent: a draft whose send found the mail session expired, and one kept
// through a sign-out the service forced, which comes back when the same account signs in again.
// Mail goes out through a mail session, so such a draft waits here and opens in the compose form
// once a session is open.
import { shallowRef, watch } from 'vue'
import { joinKeptWork, keptPreview, restoreKeptWorkWith, type KeptItem } from '@/shared/keptWork'
import { useAuthStore } from '@/shared/stores/auth'

export interface MailDraft {
  to: string
  cc: string
  subject: string
  body: string
  isHtml: boolean
  /** The quote block of a reply or a forward (HTML), sent below the typed text. */
  quoted: string
}

export const MAIL_PAGE = '/server/mail'

/** Drafts waiting for a mail session, oldest first. */
export const waitingDrafts = shallowRef<MailDraft[]>([])

export function waitForSession(draft: MailDraft): void {
  waitingDrafts.value = [...waitingDrafts.value, draft]
}

/** The oldest waiting draft, taken out of the queue. */
export function takeWaitingDraft(): MailDraft | null {
  const [first, ...rest] = waitingDrafts.value
  if (!first) return null
  waitingDrafts.value = rest
  return first
}

export function keptMailItem(draft: MailDraft): KeptItem {
  return {
    kind: 'mail',
    label: `Mail: ${draft.subject.trim() || '(konu yok)'}`,
    preview: keptPreview(draft.body.trim() ? draft.body : draft.to),
    data: draft,
  }
}

function isDraft(value: unknown): value is MailDraft {
  const draft = value as MailDraft | null
  return Boolean(draft) && ['to', 'cc', 'subject', 'body', 'quoted'].every((key) => typeof draft![key as keyof MailDraft] === 'string')
}

/**
 * Keeps the waiting drafts through a forced sign-out (the open compose form is kept by the mail
 * view) and queues a kept draft again when its account is back. A sign-out empties the queue.
 */
export function installMailDrafts(): () => void {
  const leave = joinKeptWork(() => waitingDrafts.value.map(keptMailItem))
  const stopRestoring = restoreKeptWorkWith('mail', (item) => {
    if (!isDraft(item.data)) return
    waitForSession({ ...item.data, isHtml: Boolean(item.data.isHtml) })
    return MAIL_PAGE
  })
  const stopSessionWatch = watch(
    () => useAuthStore().isAuthenticated,
    (signedIn) => {
      if (!signedIn) waitingDrafts.value = []
    },
  )
  return () => {
    leave()
    stopRestoring()
    stopSessionWatch()
  }
}
