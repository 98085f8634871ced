// The tooltip directive every page uses. PrimeVue's own writes the theme's style elements again
// each time the element it sits on is patched, however unchanged its text: every style sheet of
// the page is then read anew and the whole page laid out again. A page with many tooltips (a
// card per note, four tooltips a card) re-rendered on every key typed in one of its fields, and
// fell behind the keyboard. Here an update that leaves the tooltip as it was does nothing; a
// changed text or option goes to PrimeVue's directive as before. (Modifiers are written in the
// template and never change.)
import Tooltip from 'primevue/tooltip'
import type { Directive, DirectiveBinding } from 'vue'

const unchanged = ({ value, oldValue }: DirectiveBinding) =>
  value === oldValue || (typeof value === 'object' && value !== null && JSON.stringify(value) === JSON.stringify(oldValue))

type Hook = (el: HTMLElement, binding: DirectiveBinding, ...rest: unknown[]) => void
const primevue = Tooltip as unknown as Record<'beforeUpdate' | 'updated', Hook | undefined>

export const quietTooltip: Directive<HTMLElement> = {
  ...(Tooltip as Directive<HTMLElement>),
  beforeUpdate(el, binding, ...rest) {
    if (!unchanged(binding)) primevue.beforeUpdate?.(el, binding, ...rest)
  },
  updated(el, binding, ...rest) {
    if (!unchanged(binding)) primevue.updated?.(el, binding, ...rest)
  },
}
