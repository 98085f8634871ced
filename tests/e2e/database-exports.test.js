// Exports of the database view load back unchanged: a table holding every kind of column, read in
// the real window and written as INSERT statements and as CSV by the view's own export code, is
// loaded into empty copies with psql and the mariadb client, and through the view's own import,
// and each copy equals the source row by row.
//
// Needs the program built for the fake service (ORVANE_FAKE_PORT) and the servers' variables.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithFakeService } from './lib/fake-service-session.js';
import { pageModulesScript } from './lib/page-bundle.js';
import { serverEnv as env } from './lib/servers.js';
import { runInPage as runPageScript, storeSignIn } from './lib/ui.js';

let session;
let pageModules;
let folder;

before(async () => {
  for (const name of ['ORVANE_PG_HOST', 'ORVANE_PG_PORT', 'ORVANE_MYSQL_HOST', 'ORVANE_MYSQL_PORT']) env(name);
  session = await launchWithFakeService();
  await session.fake.reset();
  await storeSignIn(session, 'ayse');
  pageModules = await pageModulesScript({ apiBase: `${session.service.url}/api` });
  folder = mkdtempSync(join(tmpdir(), 'orvane-exports-'));
});

after(async () => {
  await session?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function psql(...args) {
  return execFileSync(
    'psql',
    ['-X', '-v', 'ON_ERROR_STOP=1', '-h', env('ORVANE_PG_HOST'), '-p', env('ORVANE_PG_PORT'), '-U', env('ORVANE_PG_USER'), '-d', env('ORVANE_PG_DB'), '-tA', ...args],
    { env: { ...process.env, PGPASSWORD: env('ORVANE_PG_PASSWORD') }, encoding: 'utf8' },
  );
}

function mariadb(sql) {
  return execFileSync(
    'mariadb',
    ['--local-infile=1', '--default-character-set=utf8mb4', '-h', env('ORVANE_MYSQL_HOST'), '-P', env('ORVANE_MYSQL_PORT'), '-u', env('ORVANE_MYSQL_USER'), env('ORVANE_MYSQL_DB'), '-N', '-B', '-e', sql],
    { env: { ...process.env, MYSQL_PWD: env('ORVANE_MYSQL_PASSWORD') } },
  );
}

/** The table's INSERT and CSV exports, made in the window as the view makes them; the INSERTs
 * name `target`. */
async function exportsOf(profile, schema, table, target) {
  return runPageScript(session.driver, {
    setup: pageModules,
    body: `const { databaseApi, binaryColumns, selectAllStatement, toCsv, toInserts } = orvanePage;
      const id = crypto.randomUUID();
      await databaseApi.connect(id, args.profile);
      try {
        const mysql = args.profile.dbType === 'mysql';
        const columns = await databaseApi.columns(id, args.schema, args.table);
        const answer = await databaseApi.query(id, selectAllStatement(mysql, args.schema, args.table));
        return {
          csv: toCsv(mysql, answer.columns, answer.rows),
          sql: toInserts(mysql, args.schema, args.target, answer.columns, answer.rows, binaryColumns(mysql, columns)),
        };
      } finally {
        await databaseApi.close(id);
      }`,
    args: { profile, schema, table, target },
    timeoutMs: 60_000,
  });
}

/** Runs `text` through the view's import command in the window; its answer, the rows changed. */
async function importIn(profile, text) {
  return runPageScript(session.driver, {
    setup: pageModules,
    body: `const { databaseApi } = orvanePage;
      const id = crypto.randomUUID();
      await databaseApi.connect(id, args.profile);
      try {
        return await databaseApi.runScript(id, args.text);
      } finally {
        await databaseApi.close(id);
      }`,
    args: { profile, text },
    timeoutMs: 60_000,
  });
}

function saved(name, text) {
  const path = join(folder, name);
  writeFileSync(path, text);
  return path;
}

const nulls = (count) => Array(count).fill('NULL').join(', ');

/** Lines of an answer, one per row, split apart for a comparison that names the row that differs. */
const rowsOf = (text) => String(text).split('\n').filter((line) => line !== '');

describe('PostgreSQL', () => {
  const profile = () => ({
    dbType: 'postgresql',
    host: env('ORVANE_PG_HOST'),
    port: Number(env('ORVANE_PG_PORT')),
    database: env('ORVANE_PG_DB'),
    username: env('ORVANE_PG_USER'),
    password: env('ORVANE_PG_PASSWORD'),
  });

  test('a table of every type exported as INSERTs and as CSV loads back equal, row by row', async () => {
    psql(
      '-c',
      `DROP TABLE IF EXISTS e2e_rt_src, e2e_rt_sql, e2e_rt_csv, e2e_rt_imp; DROP TYPE IF EXISTS e2e_rt_mood, e2e_rt_pair;
       CREATE TYPE e2e_rt_mood AS ENUM ('iyi', 'kötü');
       CREATE TYPE e2e_rt_pair AS (a int, b text);
       CREATE TABLE e2e_rt_src (id int PRIMARY KEY, i2 smallint, i8 bigint, n102 numeric(10,2), n numeric,
         r real, d float8, b boolean, t text, vc varchar(20), c char(5), by bytea, day date, tm time, ttz timetz,
         ts timestamp, tstz timestamptz, iv interval, u uuid, j json, jb jsonb, x xml, ip inet, net cidr,
         mac macaddr, mac8 macaddr8, pt point, ln line, ls lseg, bx box, pa path, pg polygon, ci circle,
         bt bit(8), vb varbit, tv tsvector, tq tsquery, r4 int4range, rn numrange, rts tstzrange, rd daterange,
         mr int4multirange, ai int[], at text[], o oid, lsn pg_lsn, mood e2e_rt_mood, pair e2e_rt_pair, m money);
       INSERT INTO e2e_rt_src VALUES
        (1, -32768, 9223372036854775807, 1250.50, 1234567890.123456789, 0.1, '-0', true, '', 'NULL', 'ab',
         '\\xff00', '2024-02-29', '23:59:59.999999', '12:00:00+03', '2024-01-31 12:00:00.5', '2024-01-31 12:00:00+00',
         '1 year 2 mons -3 days 04:05:06.7', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
         '{"a" : 1,  "a": [2.50, null], "s": "x\\"y"}', '"abc"', '<a b="c">d</a>', '192.168.0.1/24', '10.0.0.0/8',
         '08:00:2b:01:02:03', '08:00:2b:01:02:03:04:05', '(1.5,-2)', '{1,-1,0}', '[(0,0),(1,1)]', '(1,1),(0,0)',
         '[(0,0),(1,1),(2,0)]', '((0,0),(1,1),(1,0))', '<(0,0),2>', B'10100101', B'101', 'a:1 fat:2B cat',
         'fat & !rat', '[1,5)', '(1.50,2.25]', '[2024-01-01 00:00+00,)', 'empty', '{[1,3),[5,7)}',
         ARRAY[1, NULL, -3], ARRAY['a b', 'q"', 'NULL', NULL, '', 'ç'], 4294967295, '16/B374D848', 'kötü',
         ROW(1, 'x, "y"'), 1250.5),
        (2, 0, -9223372036854775808, -0.01, 0.1000000000000000000001, 'NaN', 'Infinity', false, 'a\\b	c
line', 'çay😀', NULL, '\\x', '0044-03-15 BC', '00:00', '00:00+00', 'infinity', '-infinity', '0',
         '00000000-0000-0000-0000-000000000000', 'null', 'null', '', '::1', '::/0', '00:00:00:00:00:00',
         '00:00:00:00:00:00:00:00', '(0,0)', '{0,1,0}', '[(0,0),(0,0)]', '(0,0),(0,0)', '((0,0))', '((0,0))',
         '<(0,0),0>', B'00000000', B'', '', '', 'empty', '[,)', '(,)', 'empty', '{}', '{}', '{}', 0, '0/0', 'iyi',
         ROW(NULL, NULL), -0.01),
        (3, ${nulls(3)}, 'NaN', '-Infinity', '-1e-300', ${nulls(5)}, 'infinity', ${nulls(6)}, '[]',
         '{"k": [1.0, 1e2, {"z": null}]}', ${nulls(28)}),
        (4, ${nulls(48)});
       CREATE TABLE e2e_rt_sql (LIKE e2e_rt_src); CREATE TABLE e2e_rt_csv (LIKE e2e_rt_src);
       CREATE TABLE e2e_rt_imp (LIKE e2e_rt_src);`,
    );
    const { csv, sql } = await exportsOf(profile(), 'public', 'e2e_rt_src', 'e2e_rt_sql');
    psql('-f', saved('pg.sql', sql));
    psql('-c', `\\copy e2e_rt_csv FROM '${saved('pg.csv', csv)}' CSV HEADER`);
    assert.equal(await importIn(profile(), sql.replaceAll('"e2e_rt_sql"', '"e2e_rt_imp"')), 4);
    const rows = (table) => rowsOf(psql('-c', `SELECT replace(whole::text, E'\\n', '\\n') FROM ${table} whole ORDER BY id`));
    const source = rows('e2e_rt_src');
    assert.equal(source.length, 4);
    for (const copy of ['e2e_rt_sql', 'e2e_rt_csv', 'e2e_rt_imp']) {
      const loaded = rows(copy);
      assert.equal(loaded.length, source.length, copy);
      for (let i = 0; i < source.length; i++) assert.equal(loaded[i], source[i], `${copy}, row ${i + 1}`);
    }
    psql('-c', 'DROP TABLE e2e_rt_src, e2e_rt_sql, e2e_rt_csv, e2e_rt_imp; DROP TYPE e2e_rt_mood, e2e_rt_pair;');
  });
});

describe('MariaDB', () => {
  const profile = () => ({
    dbType: 'mysql',
    host: env('ORVANE_MYSQL_HOST'),
    port: Number(env('ORVANE_MYSQL_PORT')),
    database: env('ORVANE_MYSQL_DB'),
    username: env('ORVANE_MYSQL_USER'),
    password: env('ORVANE_MYSQL_PASSWORD'),
  });
  const plain = ['id', 'ti', 'si', 'mi', 'i', 'bi', 'ubi', 'dec2', 'dec30', 'tiny', 'f', 'dbl', 'bool1', 'dt', 'ts', 'day', 'tm', 'y', 'c', 'vc', 'txt', 'e', 'st', 'js', 'u', 'ip6'];

  test('a table of every type exported as INSERTs and as CSV loads back equal, row by row', async () => {
    mariadb(
      `DROP TABLE IF EXISTS e2e_rt_src, e2e_rt_sql, e2e_rt_csv, e2e_rt_imp;
       CREATE TABLE e2e_rt_src (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, mi MEDIUMINT, i INT, bi BIGINT,
         ubi BIGINT UNSIGNED, dec2 DECIMAL(10,2), dec30 DECIMAL(65,30), tiny DECIMAL(12,10), f FLOAT, dbl DOUBLE,
         bool1 BOOLEAN, dt DATETIME(6), ts TIMESTAMP(3) NULL, day DATE, tm TIME(6), y YEAR, c CHAR(5), vc VARCHAR(20),
         txt TEXT, e ENUM('a','b'), st SET('x','y'), js JSON, u UUID, ip6 INET6, bit1 BIT(1), bit8 BIT(8),
         bit64 BIT(64), bn BINARY(4), vbn VARBINARY(8), bl BLOB, g GEOMETRY) DEFAULT CHARSET=utf8mb4;
       INSERT INTO e2e_rt_src VALUES
        (1, -128, -32768, 8388607, 2147483647, -9223372036854775808, 18446744073709551615, 1250.50,
         12345678901234567890123456789012345.123456789012345678901234567890, 0.0000001000, 0.1, -0.000001,
         TRUE, '2024-01-31 12:00:00.123456', '2024-01-31 12:00:00.500', '2024-02-29', '-838:59:59', 2024,
         'ab', 'NULL', 'a\\\\b\\tc\\nline "q" ''s'' çay😀', 'b', 'x,y', '{"a" :  [1, 2.50]}',
         'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '::ffff:1.2.3.4', b'1', b'00000110', 18446744073709551615,
         x'00ff0a2c', x'22', x'5c4e', ST_GeomFromText('POINT(1 2)')),
        (2, 0, 0, 0, 0, 0, 0, -0.01, 0, 0, 3.4e38, 1.7976931348623157e308, FALSE, '1000-01-01 00:00:00',
         '2000-01-01 00:00:00', '9999-12-31', '00:00:00', 1901, '', '', '', 'a', '', 'null',
         '00000000-0000-0000-0000-000000000000', '::', b'0', b'11111111', 0, x'00000000', x'', x'',
         ST_GeomFromText('LINESTRING(0 0, 1 1)')),
        (3, ${nulls(32)});
       CREATE TABLE e2e_rt_sql LIKE e2e_rt_src; CREATE TABLE e2e_rt_csv LIKE e2e_rt_src;
       CREATE TABLE e2e_rt_imp LIKE e2e_rt_src;`,
    );
    const { csv, sql } = await exportsOf(profile(), env('ORVANE_MYSQL_DB'), 'e2e_rt_src', 'e2e_rt_sql');
    mariadb(`source ${saved('my.sql', sql)}`);
    assert.equal(await importIn(profile(), sql.replaceAll('`e2e_rt_sql`', '`e2e_rt_imp`')), 3);
    // LOAD DATA takes the bytes of a field as they are: bytes shown as \x… and BIT numbers go
    // through variables.
    const bits = (name) => `${name} = IF(@${name} = 'true', 1, IF(@${name} = 'false', 0, CAST(@${name} AS UNSIGNED)))`;
    const bytes = (name) => `${name} = UNHEX(SUBSTR(@${name}, 3))`;
    mariadb(
      `LOAD DATA LOCAL INFILE '${saved('my.csv', csv)}' INTO TABLE e2e_rt_csv CHARACTER SET utf8mb4
       FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '"' ESCAPED BY '' LINES TERMINATED BY '\\n' IGNORE 1 LINES
       (${plain.join(', ')}, @bit1, @bit8, @bit64, @bn, @vbn, @bl, @g)
       SET ${['bit1', 'bit8', 'bit64'].map(bits).join(', ')}, ${['bn', 'vbn', 'bl', 'g'].map(bytes).join(', ')}`,
    );
    const rows = (table) => rowsOf(mariadb(`SELECT *, HEX(bn), HEX(vbn), HEX(bl), ST_AsText(g), bit8 + 0, bit64 + 0 FROM ${table} ORDER BY id`).toString('utf8'));
    const source = rows('e2e_rt_src');
    assert.equal(source.length, 3);
    for (const copy of ['e2e_rt_sql', 'e2e_rt_csv', 'e2e_rt_imp']) {
      const loaded = rows(copy);
      assert.equal(loaded.length, source.length, copy);
      for (let i = 0; i < source.length; i++) assert.equal(loaded[i], source[i], `${copy}, row ${i + 1}`);
    }
    mariadb('DROP TABLE e2e_rt_src, e2e_rt_sql, e2e_rt_csv, e2e_rt_imp');
  });
});
