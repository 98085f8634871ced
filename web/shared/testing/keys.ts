/** Presses and releases Escape on `target`, as a user's key press reaches the page. */
export function pressEscape(target: EventTarget = document.body): void {
  for (const type of ['keydown', 'keyup']) {
    target.dispatchEvent(new KeyboardEvent(type, { key: 'Escape', bubbles: true, cancelable: true }))
  }
}
