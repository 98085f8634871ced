// Enter in a field sends the form, as it does in a <form> of the page. A box of fields whose
// button is a write button (which is no submit button) gets this on its keydown instead: Enter in
// one of its text fields runs the box's action. Enter in a text area makes a new line, on a
// button or a box to tick it does what it does there, and while a composition is under way it
// ends the composition.
const NOT_TYPED = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'color', 'range'])

export function submitOnEnter(submit: () => unknown): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.key !== 'Enter' || event.isComposing || event.defaultPrevented) return
    const field = event.target
    if (!(field instanceof HTMLInputElement) || NOT_TYPED.has(field.type)) return
    event.preventDefault()
    void submit()
  }
}
