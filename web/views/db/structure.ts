// Statements and option lists of the structure dialogs. These statements are always written in
// the PostgreSQL form: double-quoted names and the :: cast.

export const MYSQL_TYPES = [
  'int', 'int auto_increment', 'bigint', 'tinyint', 'smallint', 'mediumint', 'decimal(10,2)', 'float', 'double',
  'boolean', 'varchar(255)', 'varchar(100)', 'text', 'mediumtext', 'longtext', 'char(1)', 'date', 'datetime',
  'timestamp', 'time', 'year', 'json', 'blob', 'longblob', 'enum(...)',
]

export const PG_TYPES = [
  'smallint', 'integer', 'bigint', 'decimal', 'numeric', 'numeric(10,2)', 'real', 'double precision', 'money',
  'smallserial', 'serial', 'bigserial', 'text', 'varchar', 'varchar(50)', 'varchar(100)', 'varchar(255)', 'char(1)',
  'citext', 'boolean', 'date', 'time', 'timetz', 'timestamp', 'timestamptz', 'interval', 'uuid', 'json', 'jsonb',
  'xml', 'bytea', 'inet', 'cidr', 'macaddr', 'text[]', 'integer[]', 'uuid[]', 'jsonb[]', 'bit', 'varbit',
  'tsvector', 'point',
]

export const DEFAULT_EXPRESSIONS = [
  'gen_random_uuid()', 'now()', 'CURRENT_TIMESTAMP', 'CURRENT_DATE', 'CURRENT_TIME', 'true', 'false', '0', "''", 'null',
]

export function typeOptions(dbType: string | undefined): string[] {
  return dbType === 'mysql' ? MYSQL_TYPES : PG_TYPES
}

export function pgIdent(name: string): string {
  return '"' + name.replaceAll('"', '""') + '"'
}

export function pgTable(schema: string, table: string): string {
  return `${pgIdent(schema)}.${pgIdent(table)}`
}

export interface ColumnRow {
  name: string
  dataType: string
  nullable: boolean
  default: string
  isPk: boolean
}

export interface EditRow extends ColumnRow {
  /** What the column was when the dialog opened; absent for a row added in the dialog. */
  original?: { name: string; dataType: string; nullable: boolean; default: string }
  dropped?: boolean
}

const blank = (text: string) => !text.trim()

/** The ALTER statements of the edit dialog: types, NULL and defaults; drops; renames; new columns; the table's rename. */
export function alterStatements(schema: string, table: string, rows: EditRow[], newName: string): string[] {
  const T = pgTable(schema, table)
  const out: string[] = []
  const existing = rows.filter((row) => row.original)
  for (const row of existing) {
    if (row.dropped) continue
    const was = row.original!
    const c = pgIdent(was.name)
    const type = row.dataType.trim()
    if (type && type !== was.dataType) out.push(`ALTER TABLE ${T} ALTER COLUMN ${c} TYPE ${type} USING ${c}::${type}`)
    if (row.nullable !== was.nullable)
      out.push(`ALTER TABLE ${T} ALTER COLUMN ${c} ${row.nullable ? 'DROP NOT NULL' : 'SET NOT NULL'}`)
    if (row.default !== was.default)
      out.push(`ALTER TABLE ${T} ALTER COLUMN ${c} ${blank(row.default) ? 'DROP DEFAULT' : `SET DEFAULT ${row.default}`}`)
  }
  for (const row of existing) if (row.dropped) out.push(`ALTER TABLE ${T} DROP COLUMN ${pgIdent(row.original!.name)}`)
  for (const row of existing)
    if (!row.dropped && !blank(row.name) && row.name !== row.original!.name)
      out.push(`ALTER TABLE ${T} RENAME COLUMN ${pgIdent(row.original!.name)} TO ${pgIdent(row.name)}`)
  for (const row of rows) {
    if (row.original || blank(row.name) || blank(row.dataType)) continue
    let statement = `ALTER TABLE ${T} ADD COLUMN ${pgIdent(row.name)} ${row.dataType}`
    if (!row.nullable) statement += ' NOT NULL'
    if (!blank(row.default)) statement += ` DEFAULT ${row.default}`
    out.push(statement)
  }
  if (!blank(newName) && newName !== table) out.push(`ALTER TABLE ${T} RENAME TO ${pgIdent(newName)}`)
  return out
}

export function scriptOf(statements: string[]): string {
  return statements.join(';\n') + ';'
}
