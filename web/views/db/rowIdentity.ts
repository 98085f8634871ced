// Which row of a table a grid row is: for the grid, a key that stays with the row however the
// page scrolls or is read again; for the user, the row's name in a question about it.
import type { ColumnInfo } from './databaseApi'
import { cellText, keyColumns, type Row } from './dbRules'

/** Columns that name a row without key columns. */
const NAMING_COLUMNS = 3
/** Characters of one value in a row's name, at most. */
const NAME_VALUE_CHARS = 40

/**
 * The grid's key of a table's row: its key columns' values (the same row has the same key on
 * every read), else its index in the page, for rows the view cannot tell apart.
 */
export function tableRowKey(keys: readonly ColumnInfo[], row: Row | null, index: number): string | number {
  if (!keys.length || !row) return index
  return JSON.stringify(keys.map((column) => cellText(row[column.name])))
}

function shortValue(value: unknown): string {
  const text = cellText(value)
  return text.length > NAME_VALUE_CHARS ? `${text.slice(0, NAME_VALUE_CHARS - 1)}…` : text
}

/** A row named for the user: "id = 28", by its key columns, else by its first columns. */
export function rowName(columns: ColumnInfo[], row: Row): string {
  const keys = keyColumns(columns)
  const naming = keys.length ? keys : columns.slice(0, NAMING_COLUMNS)
  return naming.map((column) => `${column.name} = ${shortValue(row[column.name])}`).join(', ')
}
