// The local server's queries read and never change data, schema or the engine,
// whatever route a statement takes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { post } from './support/http-write.mjs';
import { doGet, query, sqlTicket, columnValues, grpc } from './support/flight-client.mjs';
import { localServer } from './support/local-server.mjs';

const local = localServer();
const DB = 'ro';
const write = (body) => post(local.server.url, `/api/v3/write_lp?db=${DB}`, body);
const sql = (text) => query(local.client, sqlTicket(DB, text));

// What the table holds and what the engine's catalog knows, to compare before and after.
async function state() {
  const rows = columnValues((await sql('SELECT count(*) AS n FROM cpu')).table, 'n');
  const catalog = columnValues((await sql(`SELECT string_agg(table_name || '.' || column_name, ',' ORDER BY table_name, column_name) AS c
    FROM duckdb_columns() WHERE NOT internal`)).table, 'c');
  const objects = columnValues((await sql(`SELECT (SELECT count(*) FROM duckdb_views() WHERE NOT internal)
    + (SELECT count(*) FROM duckdb_sequences()) + (SELECT count(*) FROM duckdb_indexes())
    + (SELECT count(*) FROM duckdb_functions() WHERE NOT internal) + (SELECT count(*) FROM duckdb_types() WHERE NOT internal) AS n`)).table, 'n');
  return { rows, catalog, objects };
}

const WRITES = ['DELETE FROM cpu', 'DROP TABLE cpu', 'INSERT INTO cpu SELECT * FROM cpu', 'UPDATE cpu SET usage = 0',
  'TRUNCATE cpu', 'CREATE TABLE x AS SELECT 1', 'ALTER TABLE cpu ADD COLUMN z INT', 'ALTER TABLE cpu DROP COLUMN usage',
  'CREATE VIEW v AS SELECT 1', 'CREATE SEQUENCE s', 'CREATE MACRO mm() AS 1', 'CREATE TYPE e AS ENUM (\'a\')',
  'CREATE INDEX ix ON cpu(usage)', 'DROP SCHEMA main CASCADE', 'CHECKPOINT', 'VACUUM', 'LOAD json', 'PRAGMA enable_profiling',
  'CALL enable_logging()', 'CALL checkpoint()', 'SET threads = 1', 'BEGIN', 'COMMIT', 'PREPARE p AS DELETE FROM cpu',
  'MERGE INTO cpu USING (SELECT 1 AS usage) s ON false WHEN NOT MATCHED THEN INSERT (time, usage) VALUES (now(), 9)'];

const REFUSED = [
  ...WRITES,
  ...WRITES.flatMap((w) => [`EXPLAIN ANALYZE ${w}`, `EXPLAIN (ANALYZE, FORMAT json) ${w}`, `explain /* x */ analyse -- y\n ${w}`, `EXPLAIN ${w}`]),
  'EXPORT DATABASE \'/tmp/ombrix-export\'', 'COPY cpu TO \'/tmp/ombrix-copy.csv\'', 'ATTACH \':memory:\' AS other',
  'INSTALL json', 'DETACH memory', 'USE memory',
  'WITH d AS (DELETE FROM cpu RETURNING *) SELECT * FROM d', 'EXPLAIN ANALYZE WITH d AS (DELETE FROM cpu RETURNING *) SELECT * FROM d',
  'DELETE FROM cpu RETURNING *', 'SELECT 1; DELETE FROM cpu', 'DELETE FROM cpu; SELECT 1',
  'SELECT * FROM enable_logging(storage = \'file\', storage_path = \'/tmp/ombrix-logs\')', 'SELECT * FROM system.main.enable_logging()',
  'SELECT * FROM (SELECT 1) t, truncate_duckdb_logs()', 'SELECT * FROM force_checkpoint()', 'SELECT * FROM checkpoint()',
  'SELECT * FROM query(\'DELETE FROM cpu\')', 'SELECT * FROM query(\'SELECT * FROM enable_logging()\')',
  'SELECT * FROM enable_profiling()', 'EXPLAIN ANALYZE SELECT * FROM ENABLE_LOGGING()',
  'EXPLAIN (SELECT 1) UNION DELETE FROM cpu', 'SELECT * FROM read_csv(\'/etc/passwd\')', 'SELECT * FROM glob(\'/*\')',
];

test('no statement changes the data, the schema or the engine, and writes keep working', async () => {
  assert.equal((await write('cpu,host=a usage=1 1\ncpu,host=b usage=2 2')).status, 204);
  const initial = await state();
  for (const text of REFUSED) {
    await assert.rejects(doGet(local.client, sqlTicket(DB, text)), (err) => {
      assert.equal(err.code, grpc.status.INVALID_ARGUMENT, `${text}: ${err.details}`);
      return true;
    }, text);
    assert.deepStrictEqual(await state(), initial, text);
  }
  assert.equal((await write('cpu,host=c,zone=z usage=3 3')).status, 204, 'the catalog still matches the engine');
  assert.deepStrictEqual(columnValues((await sql('SELECT host, zone FROM cpu ORDER BY time')).table, 'zone'), [null, null, 'z']);
});

test('the refusals say why', async () => {
  const cases = [
    ['DROP TABLE cpu', /^only SELECT and EXPLAIN statements can be queried$/],
    ['EXPLAIN ANALYZE DELETE FROM cpu', /^EXPLAIN can only explain a SELECT statement$/],
    ['SELECT * FROM enable_logging()', /^the table function enable_logging\(\) is not available to queries$/],
    ['SELECT 1; SELECT 2', /multiple statements/],
  ];
  await write('cpu usage=1 1');
  for (const [text, details] of cases) {
    await assert.rejects(doGet(local.client, sqlTicket(DB, text)), (err) => {
      assert.match(err.details, details, text);
      return true;
    });
  }
});

test('reading statements still run: EXPLAIN and EXPLAIN ANALYZE of a SELECT, CTEs, DESCRIBE, table functions', async () => {
  await write('cpu usage=1 1');
  const cases = [
    ['EXPLAIN SELECT * FROM cpu', 'explain_value'], ['EXPLAIN ANALYZE SELECT count(*) FROM cpu', 'explain_value'],
    ['EXPLAIN (ANALYZE, FORMAT json) SELECT 1', 'explain_value'], ['EXPLAIN (SELECT 1)', 'explain_value'],
    ['/* a */ EXPLAIN -- b\n ANALYZE (SELECT 1)', 'explain_value'],
    ['WITH t AS (SELECT usage FROM cpu) SELECT count(*) AS n FROM t', 'n'], ['DESCRIBE cpu', 'column_name'],
    ['SUMMARIZE cpu', 'column_name'], ['SELECT * FROM range(3)', 'range'], ['FROM cpu', 'usage'],
    ['SELECT * FROM duckdb_tables()', 'table_name'],
  ];
  for (const [text, column] of cases) {
    const { table } = await sql(text);
    assert.ok(table.schema.fields.some((f) => f.name === column), `${text}: ${table.schema.fields.map((f) => f.name)}`);
  }
});
