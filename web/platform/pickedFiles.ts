// A file the user picked or dropped is a snapshot of the file on disk as it was then: once the
// file changes, the engine refuses to read it (NotFoundError, as for a file that is gone), and
// keeps refusing. The engine also hands over, beside each such file, an entry naming the file on
// disk; opened again, the entry gives the file as it is now. The page notes the entry of every
// file picked or dropped, so an upload sent again reads what the file holds now, and a read that
// failed tells a file that changed from one that left the disk.

const entries = new WeakMap<File, FileSystemFileEntry>()

function note(file: File | null, entry: FileSystemEntry | null | undefined) {
  if (file && entry?.isFile) entries.set(file, entry as FileSystemFileEntry)
}

/** Notes the disk entries of the files picked in any file field of `target` or dropped on it. */
export function notePickedFiles(target: Document = document): void {
  target.addEventListener(
    'change',
    (event) => {
      const input = event.target
      if (!(input instanceof HTMLInputElement) || input.type !== 'file' || !input.files) return
      const found = input.webkitEntries ?? []
      Array.from(input.files).forEach((file, at) => note(file, found[at]))
    },
    true,
  )
  target.addEventListener(
    'drop',
    (event) => {
      const transfer = (event as DragEvent).dataTransfer
      if (!transfer) return
      // The file items stand in the order of `files`, which is what a page reads of a drop.
      const items = Array.from(transfer.items).filter((item) => item.kind === 'file')
      const files = Array.from(transfer.files)
      items.forEach((item, at) => {
        const entry = item.webkitGetAsEntry()
        note(item.getAsFile(), entry)
        note(files[at] ?? null, entry)
      })
    },
    true,
  )
}

/**
 * The file as it is on disk now, for a file picked or dropped: null when nothing is known of
 * where it lies (made by the page, pasted). Rejects when the file is no longer there.
 */
export function reopenPicked(file: File): Promise<File | null> {
  const entry = entries.get(file)
  if (!entry) return Promise.resolve(null)
  return new Promise<File>((resolve, reject) => entry.file(resolve, reject)).then((fresh) => {
    entries.set(fresh, entry)
    return fresh
  })
}
