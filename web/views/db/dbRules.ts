// Pure rules of the database view: cell texts, the pager, the row dialog's maps and the two
// export formats, quoted for the session's engine.
import { ExactNumber, stringifyExact } from './exactJson'
import type { ColumnInfo } from './databaseApi'

export const PAGE_SIZE = 100

export const DEFAULT_PORTS: Record<string, number> = { postgresql: 5432, mysql: 3306, sqlserver: 1433 }

export function defaultPort(dbType: string): number {
  return DEFAULT_PORTS[dbType] ?? 5432
}

export type Row = Record<string, unknown>

function isStructured(value: unknown): boolean {
  return typeof value === 'object' && value !== null && !(value instanceof ExactNumber)
}

/** Text of a cell in the grid ("NULL" for null) and, via `editText`, in the edit form. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return 'NULL'
  return isStructured(value) ? stringifyExact(value) : String(value)
}

export function editText(value: unknown): string {
  return value === null || value === undefined ? '' : cellText(value)
}

// The driver's English words before the server's own message in a statement's error.
const SERVER_ERROR_PREFIX = 'error returned from database: '

/** A failure as the page shows it: the server's message without the driver's English prefix. */
export function errorText(error: unknown): string {
  return String(error).replace(SERVER_ERROR_PREFIX, '')
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE))
}

/** "first–last / total" of a page (pages start at 1). */
export function pagerText(page: number, total: number): string {
  const first = (page - 1) * PAGE_SIZE + 1
  return `${first}–${Math.min(page * PAGE_SIZE, total)} / ${total}`
}

export function keyColumns(columns: ColumnInfo[]): ColumnInfo[] {
  return columns.filter((column) => column.is_pk)
}

/** The row's key values as they came (exact integers stay exact). */
export function keyMap(columns: ColumnInfo[], row: Row): Row {
  return Object.fromEntries(keyColumns(columns).map((column) => [column.name, row[column.name] ?? null]))
}

/** New row: every non-empty text, sent as text. */
export function insertValues(columns: ColumnInfo[], texts: Record<string, string>): Row {
  return Object.fromEntries(columns.filter((c) => (texts[c.name] ?? '') !== '').map((c) => [c.name, texts[c.name]]))
}

/** Edited row: changed non-key columns only; an emptied text becomes null. */
export function updateValues(columns: ColumnInfo[], texts: Record<string, string>, first: Record<string, string>): Row {
  const changed = columns.filter((c) => !c.is_pk && (texts[c.name] ?? '') !== (first[c.name] ?? ''))
  return Object.fromEntries(changed.map((c) => [c.name, texts[c.name] === '' ? null : texts[c.name]]))
}

/** An identifier quoted for the engine: backticks for MySQL, double quotes otherwise. */
export function quoteIdent(mysql: boolean, name: string): string {
  return mysql ? '`' + name.replaceAll('`', '``') + '`' : '"' + name.replaceAll('"', '""') + '"'
}

/** A text literal for the engine; MySQL treats backslashes as escapes, so they are doubled first. */
export function quoteText(mysql: boolean, text: string): string {
  const escaped = mysql ? text.replaceAll('\\', '\\\\') : text
  return "'" + escaped.replaceAll("'", "''") + "'"
}

export function sqlValue(mysql: boolean, value: unknown): string {
  if (value === null || value === undefined) return 'NULL'
  // A negative zero written bare reads as the integer 0; as text the column reads it as -0.
  if (value instanceof ExactNumber) return /^-0(?:\.0*)?$/.test(value.text) ? quoteText(mysql, value.text) : value.text
  if (typeof value === 'number') return String(value)
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE'
  return quoteText(mysql, isStructured(value) ? stringifyExact(value) : String(value))
}

export function selectAllStatement(mysql: boolean, schema: string, table: string): string {
  return `SELECT * FROM ${quoteIdent(mysql, schema)}.${quoteIdent(mysql, table)}`
}

// How a CSV file says NULL, as each engine's loader reads it back: PostgreSQL's COPY … CSV takes an
// empty unquoted field for NULL; MariaDB's LOAD DATA … ENCLOSED BY '"' takes the unquoted word NULL.
const CSV_NULL = { postgresql: '', mysql: 'NULL' }

/** A CSV field, quoted when it holds a quote, a comma or a line break, when it is empty, or when
 * it would read as NULL. */
function csvField(text: string, nullText: string): string {
  return text === '' || text === nullText || /[",\n\r]/.test(text) ? '"' + text.replaceAll('"', '""') + '"' : text
}

/** CSV text: a header line, one line per row, each line ended by a newline. An empty text and
 * NULL stay apart: the one is quoted, the other written as the engine's loader reads NULL. */
export function toCsv(mysql: boolean, columns: string[], rows: Iterable<Row | null>): string {
  const nullText = mysql ? CSV_NULL.mysql : CSV_NULL.postgresql
  const cell = (value: unknown) => (value === null || value === undefined ? nullText : csvField(cellText(value), nullText))
  const lines = [columns.map((name) => csvField(name, nullText)).join(',')]
  for (const row of rows) lines.push(columns.map((name) => cell(row?.[name])).join(','))
  return lines.map((line) => line + '\n').join('')
}

// MySQL column types whose cells come as "\x" and hex digits (their exact bytes).
const MYSQL_BINARY_TYPES = new Set([
  'binary', 'varbinary', 'tinyblob', 'blob', 'mediumblob', 'longblob', 'geometry', 'point', 'linestring',
  'polygon', 'multipoint', 'multilinestring', 'multipolygon', 'geometrycollection',
])

/** The names of a MySQL table's columns that hold bytes. */
export function binaryColumns(mysql: boolean, columns: ColumnInfo[]): Set<string> {
  return new Set(mysql ? columns.filter((c) => MYSQL_BINARY_TYPES.has(c.data_type)).map((c) => c.name) : [])
}

/** A value of a column that holds bytes, as a hex literal when it came in their "\x…" form. */
function bytesValue(mysql: boolean, value: unknown): string {
  return typeof value === 'string' && /^\\x(?:[0-9a-f]{2})*$/.test(value) ? `X'${value.slice(2)}'` : sqlValue(mysql, value)
}

/** INSERT statements; `binary` names the columns whose "\x…" cells are written as bytes. */
export function toInserts(
  mysql: boolean,
  schema: string,
  table: string,
  columns: string[],
  rows: Iterable<Row | null>,
  binary: ReadonlySet<string> = new Set(),
): string {
  const target = `${quoteIdent(mysql, schema)}.${quoteIdent(mysql, table)}`
  const names = columns.map((name) => quoteIdent(mysql, name)).join(', ')
  const value = (row: Row | null, name: string) => (binary.has(name) ? bytesValue(mysql, row?.[name]) : sqlValue(mysql, row?.[name]))
  return Array.from(rows, (row) => `INSERT INTO ${target} (${names}) VALUES (${columns.map((name) => value(row, name)).join(', ')});`).join('\n')
}
