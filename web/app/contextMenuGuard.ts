// The browser's own context menu has nothing for this application (views open their own
// menus); only text fields keep it, for copy and paste.

const TEXT_ENTRY = 'input, textarea, [contenteditable="true"]'

export function isTextEntryTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(TEXT_ENTRY) !== null
}

export function blockBrowserContextMenu(doc: Document = document) {
  doc.addEventListener('contextmenu', (event) => {
    if (!isTextEntryTarget(event.target)) event.preventDefault()
  })
}
