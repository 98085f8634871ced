/**
 * The fields under `root` that have no visible name: a field (text, number, password, a list to
 * choose from, a text area) is named by its <label>, the text of a <span> in a label around it or
 * a label's own text. Answers each unnamed field's `data-test`, else its placeholder, so a failure
 * says which.
 */
export function unnamedFields(root: Element): string[] {
  const fields = root.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(
    'input:not([type=checkbox]):not([type=radio]):not([type=hidden]):not([type=file]), select, textarea',
  )
  const named = (label: HTMLLabelElement) => Boolean((label.querySelector('span') ?? label).textContent?.trim())
  return [...fields]
    .filter((field) => ![...(field.labels ?? [])].some(named))
    .map((field) => field.dataset.test ?? field.getAttribute('placeholder') ?? field.tagName)
}
