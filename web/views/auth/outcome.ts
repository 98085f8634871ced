// Where a sign-in outcome leads: the return path, the verification screen, or an error text.
import { nextTick, ref, type Ref } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { readReturnPath, type SignInOutcome } from '@/shared/stores/auth'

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

/**
 * A sign-in form's sending: one attempt at a time, `missing` said instead of sending when the
 * form lacks a field, and the outcome followed from the return path.
 */
export function useSignInForm() {
  const router = useRouter()
  const busy = ref(false)
  const error = ref('')

  async function send(missing: string, attempt: () => Promise<SignInOutcome>) {
    if (busy.value) return
    error.value = ''
    if (missing) {
      error.value = missing
      return
    }
    busy.value = true
    let outcome: SignInOutcome
    try {
      outcome = await attempt()
    } finally {
      busy.value = false
    }
    error.value = await followOutcome(router, outcome, readReturnPath())
  }

  return { busy, error, send }
}

/**
 * Puts the focus in `field` with its text selected, for the user to correct what was refused. A
 * form disables its fields while it sends, which takes the focus away: this waits until the field
 * is drawn enabled again.
 */
export async function focusToCorrect(field: Ref<HTMLInputElement | null>) {
  await nextTick()
  field.value?.focus()
  field.value?.select()
}
