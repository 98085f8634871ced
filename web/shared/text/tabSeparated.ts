// Rows as tab-separated text, the way spreadsheets read it from the clipboard: a cell that holds
// a tab, a line break or a double quote is put between double quotes, its own quotes doubled, so
// it stays one cell; every other cell goes as it is.

const NEEDS_QUOTES = /[\t\n\r"]/

export function tabSeparatedCell(text: string): string {
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

/** One line per row, cells joined by tabs. */
export function tabSeparated(rows: Iterable<readonly string[]>): string {
  const lines: string[] = []
  for (const cells of rows) lines.push(cells.map(tabSeparatedCell).join('\t'))
  return lines.join('\n')
}
