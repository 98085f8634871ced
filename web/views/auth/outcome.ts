// Where a sign-in outcome leads: the return path, the verification screen, or an error text.
import type { Router } from 'vue-router'
import type { SignInOutcome } from '@/app/stores/auth'

/** Opens the page the outcome calls for; answers the error text to show (empty when none). */
export async function followOutcome(router: Router, outcome: SignInOutcome, returnPath: string): Promise<string> {
  switch (outcome.kind) {
    case 'ok':
      await router.push(returnPath)
      return ''
    case 'verify':
      await router.push({
        path: '/verify',
        query: { method: outcome.method, userId: String(outcome.pendingUserId), email: outcome.maskedEmail ?? '' },
      })
      return ''
    case '2fa':
      await router.push({ path: '/verify', query: { method: '2fa', pending: outcome.pendingToken } })
      return ''
    default:
      return outcome.error
  }
}
