// The page's wrapper of the database commands. Every member is one `invoke`: it resolves with the
// command's answer and rejects with its error text, unchanged.
import { invoke } from '@/platform'
import type { RowSource } from '@/shared/ui/rowSource'
import { stringifyExact } from './exactJson'
import { readQueryAnswer } from './queryAnswer'

// Answers with rows are read from their bytes, each row made when it is shown or used, with
// integers beyond 2^53 kept exact; key maps send them back exact.
const ROWS_ANSWER = { read: readQueryAnswer }
const EXACT_ARGS = { stringify: stringifyExact }

export type DbType = 'postgresql' | 'mysql' | 'sqlserver' | string

/** The connection fields of a saved or typed database profile. */
export interface DbConnectionData {
  dbType?: DbType
  host: string
  port?: number | string | null
  database: string
  username: string
  password?: string | null
}

/** A row as the server sent it: an object keyed by column name, or null for a row it could not read. */
export type ResultRow = Record<string, unknown> | null

export interface QueryResult {
  columns: string[]
  rows: RowSource<ResultRow>
  affected: number | null
  total: number | null
}

export interface TableInfo {
  schema: string
  name: string
}

export interface ColumnInfo {
  name: string
  data_type: string
  nullable: boolean
  default: string | null
  is_pk: boolean
}

export interface ColumnDef {
  name: string
  dataType: string
  nullable: boolean
  default?: string | null
  isPk: boolean
}

export type ColumnMap = Record<string, unknown>

/** The port as a number, or 5432 when it is empty, 0 or not a number. */
function portOf(port: DbConnectionData['port']): number {
  const n = typeof port === 'number' ? port : Number(port)
  return Number.isFinite(n) && n !== 0 && port !== '' && port !== null ? n : 5432
}

export const databaseApi = {
  connect: (sessionId: string, profile: DbConnectionData) =>
    invoke<null>('db_connect', {
      sessionId,
      dbType: profile.dbType || 'postgresql',
      host: profile.host,
      port: portOf(profile.port),
      database: profile.database,
      username: profile.username,
      password: profile.password ? profile.password : null,
    }),
  tables: (sessionId: string) => invoke<TableInfo[]>('db_tables', { sessionId }),
  columns: (sessionId: string, schema: string, table: string) =>
    invoke<ColumnInfo[]>('db_columns', { sessionId, schema, table }),
  query: (sessionId: string, sql: string) => invoke<QueryResult>('db_query', { sessionId, sql }, ROWS_ANSWER),
  tableRows: (sessionId: string, schema: string, table: string, limit: number, offset: number) =>
    invoke<QueryResult>('db_table_rows', { sessionId, schema, table, limit, offset }, ROWS_ANSWER),
  insert: (sessionId: string, schema: string, table: string, values: ColumnMap) =>
    invoke<number>('db_insert', { sessionId, schema, table, values }),
  update: (sessionId: string, schema: string, table: string, pk: ColumnMap, values: ColumnMap) =>
    invoke<number>('db_update', { sessionId, schema, table, pk, values }, EXACT_ARGS),
  del: (sessionId: string, schema: string, table: string, pk: ColumnMap) =>
    invoke<number>('db_delete', { sessionId, schema, table, pk }, EXACT_ARGS),
  close: (sessionId: string) => invoke<null>('db_close', { sessionId }),
  schemas: (sessionId: string) => invoke<string[]>('db_schemas', { sessionId }),
  createDatabase: (sessionId: string, name: string) =>
    invoke<null>('db_create_database', { sessionId, name }),
  createSchema: (sessionId: string, name: string) =>
    invoke<null>('db_create_schema', { sessionId, name }),
  createTable: (sessionId: string, schema: string, table: string, columns: ColumnDef[]) =>
    invoke<null>('db_create_table', { sessionId, schema, table, columns }),
  dropTable: (sessionId: string, schema: string, table: string) =>
    invoke<null>('db_drop_table', { sessionId, schema, table }),
  dropSchema: (sessionId: string, name: string, cascade: boolean) =>
    invoke<null>('db_drop_schema', { sessionId, name, cascade }),
  runScript: (sessionId: string, sql: string) => invoke<number>('db_run_script', { sessionId, sql }),
}
