// The bundled local server: line protocol writes over HTTP/1.1 and Flight
// queries over gRPC on one port, checked with node:http and grpc-js/apache-arrow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { post } from './support/http-write.mjs';
import { CLI, startCli } from './support/local-cli.mjs';
import { flightClient, doGet, decode, query, sqlTicket, columnValues, messageKinds, grpc, arrow } from './support/flight-client.mjs';

const require = createRequire(import.meta.url);
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');

const TOKEN = 'local-secret';
const AUTH = { authorization: `Token ${TOKEN}` };
let server;
let client;

before(async () => {
  server = await startServer({ token: TOKEN });
  client = flightClient(server.url);
});

after(async () => {
  client.close();
  await server.close();
});

const write = (db, body, { endpoint = 'v3', precision, headers = AUTH, gzip } = {}) => {
  const param = endpoint === 'v3' ? `/api/v3/write_lp?db=${encodeURIComponent(db)}` : `/api/v2/write?bucket=${encodeURIComponent(db)}`;
  return post(server.url, precision ? `${param}&precision=${precision}` : param, body, { headers, gzip });
};
const sql = (db, text, params) => query(client, sqlTicket(db, text, params), { token: TOKEN });
const rejection = (db, text, params, options = { token: TOKEN }) => doGet(client, sqlTicket(db, text, params), options);

test('HTTP writes and gRPC queries share one port on 127.0.0.1', async () => {
  assert.equal(server.httpPort, server.flightPort);
  assert.equal(server.url, `http://127.0.0.1:${server.httpPort}`);
  assert.equal((await write('shared', 'm f=1i 1')).status, 204);
  const { table } = await sql('shared', 'SELECT f FROM m');
  assert.deepStrictEqual(columnValues(table, 'f'), [1n]);
});

test('the server answers while the thread that started it is blocked', () => {
  // The client's constructor and query() hold the JavaScript thread while they
  // wait for the server; this child process does the same to us.
  const script = `
    const grpc = require('@grpc/grpc-js');
    const loader = require('@grpc/proto-loader');
    const url = process.argv[1];
    (async () => {
      const res = await fetch(url + '/api/v3/write_lp?db=blocked', {
        method: 'POST', headers: { authorization: 'Token ${TOKEN}' }, body: 'm f=1 1' });
      const def = loader.loadSync('src/flight/flight.proto', { keepCase: true });
      const { FlightService } = grpc.loadPackageDefinition(def).arrow.flight.protocol;
      const client = new FlightService(new URL(url).host, grpc.credentials.createInsecure());
      const md = new grpc.Metadata();
      md.set('authorization', 'Bearer ${TOKEN}');
      const call = client.DoGet({ ticket: Buffer.from(JSON.stringify({ database: 'blocked', query_type: 'sql', sql_query: 'SELECT f FROM m' })) }, md);
      let messages = 0;
      call.on('data', () => messages++);
      call.on('end', () => { console.log(res.status + ' ' + messages); client.close(); });
      call.on('error', (err) => { console.log(res.status + ' ' + err.message); client.close(); });
    })();`;
  const root = path.join(path.dirname(new URL(import.meta.url).pathname), '..');
  const out = execFileSync(process.execPath, ['-e', script, server.url], { cwd: root, timeout: 20000, encoding: 'utf8' });
  assert.equal(out.trim(), '204 2');
});

test('both endpoints store into the named database, gzip bodies included', async () => {
  const cases = [
    ['v3', false, 'cpu,host=a f=1 1'],
    ['v2', false, 'cpu,host=b f=2 2'],
    ['v3', true, 'cpu,host=c f=3 3'],
    ['v2', true, 'cpu,host=d f=4 4'],
  ];
  for (const [endpoint, gzip, line] of cases) {
    const res = await write('endpoints', line, { endpoint, gzip });
    assert.equal(res.status, 204, `${endpoint} gzip=${gzip}: ${JSON.stringify(res.body)}`);
    assert.equal(res.body, null);
  }
  const { table } = await sql('endpoints', 'SELECT host, f FROM cpu ORDER BY time');
  assert.deepStrictEqual(columnValues(table, 'host'), ['a', 'b', 'c', 'd']);
  assert.deepStrictEqual(columnValues(table, 'f'), [1, 2, 3, 4]);
});

test('the precision parameter scales timestamps to exact nanoseconds, in both spellings', async () => {
  const cases = [
    ['s', 1000000000n], ['second', 1000000000n], ['ms', 1000000n], ['millisecond', 1000000n],
    ['us', 1000n], ['microsecond', 1000n], ['ns', 1n], ['nanosecond', 1n], [undefined, 1n],
  ];
  for (const [precision, factor] of cases) {
    const db = `precision-${precision}`;
    assert.equal((await write(db, 'm f=1i 1700000001', { precision })).status, 204);
    const { table } = await sql(db, 'SELECT time FROM m');
    assert.ok(arrow.DataType.isTimestamp(table.schema.fields[0].type));
    assert.equal(table.schema.fields[0].type.unit, arrow.TimeUnit.NANOSECOND);
    assert.deepStrictEqual(columnValues(table, 'time'), [1700000001n * factor], `precision ${precision}`);
  }
  const res = await write('precision-bad', 'm f=1', { precision: 'h' });
  assert.equal(res.status, 400);
  assert.equal(res.body.error, 'invalid precision "h"');
});

test('a point without timestamp gets the time of the write', async () => {
  const before = BigInt(Date.now()) * 1000000n;
  await write('now', 'm f=1');
  const after = BigInt(Date.now()) * 1000000n;
  const [time] = columnValues((await sql('now', 'SELECT time FROM m')).table, 'time');
  assert.ok(time >= before && time <= after, `${time} not within [${before}, ${after}]`);
});

test('writes need the token when the server has one', async () => {
  const cases = [
    [{}, 401], [{ authorization: 'Token wrong' }, 401], [{ authorization: TOKEN }, 401],
    [{ authorization: `Basic ${TOKEN}` }, 401], [{ authorization: `Token ${TOKEN}` }, 204],
    [{ authorization: `Bearer ${TOKEN}` }, 204],
    [{ authorization: `Token ${TOKEN} anything-here` }, 401], [{ authorization: `Bearer ${TOKEN} ignored` }, 401],
    [{ authorization: `Token  ${TOKEN}` }, 401], [{ authorization: `Token` }, 401],
  ];
  for (const [i, [headers, status]] of cases.entries()) {
    const res = await write('auth', `m f=1 ${i}`, { headers });
    assert.equal(res.status, status, JSON.stringify(headers));
    if (status === 401) assert.equal(res.body.error, 'unauthorized: missing or wrong token');
  }
  const { table } = await sql('auth', 'SELECT count(*) AS n FROM m');
  assert.deepStrictEqual(columnValues(table, 'n'), [2n]);
});

test('a bad line refuses the whole body: 400 naming the line, nothing stored', async () => {
  assert.equal((await write('atomic', 'm,host=a f=1 1')).status, 204);
  const res = await write('atomic', 'm,host=a f=2 2\nm,host=b,zone=new f=3 3\n\nm f=oops 4');
  assert.equal(res.status, 400);
  assert.deepStrictEqual(res.body, {
    error: 'line 4: invalid value "oops" for field "f"', line_number: 4, original_line: 'm f=oops 4',
  });
  const { table } = await sql('atomic', 'SELECT * FROM m');
  assert.equal(table.numRows, 1);
  assert.deepStrictEqual(table.schema.fields.map((f) => f.name), ['time', 'host', 'f'], 'no column was added');
});

test('points that do not fit the stored tables are refused and nothing of the body is stored', async () => {
  assert.equal((await write('conflict', 'm,host=a f=1,s="x" 1')).status, 204);
  const cases = [
    ['m g=1 2\nm f=1i 3', 'line 2: integer field "f" conflicts with measurement "m", where "f" is a float field'],
    ['m s=1u 2', 'line 1: uinteger field "s" conflicts with measurement "m", where "s" is a string field'],
    ['m,s=x f=1 2', 'line 1: tag "s" conflicts with measurement "m", where "s" is a string field'],
    ['m host="a" 2', 'line 1: string field "host" conflicts with measurement "m", where "host" is a tag'],
    ['m time=1 2', 'line 1: float field "time" conflicts with measurement "m", where "time" is the time column'],
    ['n a=1 2\nn a=true 3', 'line 2: boolean field "a" conflicts with measurement "n", where "a" is a float field'],
    ['m F=1 2', 'line 1: column "F" differs only in case from the existing column "f" of measurement "m"'],
    ['M f=1 2', 'line 1: measurement "M" differs only in case from the existing measurement "m"'],
    ['m,a\0b=x f=1 2', 'line 1: tag name "a\\0b" holds a NUL character'],
    ['x\0y f=1 2', 'line 1: measurement name "x\\0y" holds a NUL character'],
    ['m f=1 -9223372036854775807', 'line 1: timestamp -9223372036854775807 is outside the storable range'],
  ];
  for (const [body, error] of cases) {
    const res = await write('conflict', body);
    assert.equal(res.status, 400, body);
    assert.equal(res.body.error, error);
  }
  const { table } = await sql('conflict', 'SELECT * FROM m');
  assert.equal(table.numRows, 1);
  assert.deepStrictEqual(table.schema.fields.map((f) => f.name), ['time', 'host', 'f', 's']);
  await assert.rejects(rejection('conflict', 'SELECT * FROM n'), { code: grpc.status.INVALID_ARGUMENT });
});

test('HTTP requests that are not writes are refused', async () => {
  const cases = [
    ['/api/v3/write_lp', 'POST', {}, 400, 'missing query parameter "db"'],
    ['/api/v3/write_lp?db=', 'POST', {}, 400, 'missing query parameter "db"'],
    ['/api/v2/write?db=x', 'POST', {}, 400, 'missing query parameter "bucket"'],
    ['/api/v3/write?db=x', 'POST', {}, 404, 'no such endpoint: /api/v3/write'],
    ['//api/v3/write_lp?db=x', 'POST', {}, 404, 'no such endpoint: //api/v3/write_lp'],
    ['/api/v3/write_lp?db=x', 'GET', {}, 405, 'method not allowed: writes use POST'],
    ['/api/v3/write_lp?db=x', 'POST', { 'content-encoding': 'br' }, 415, 'unsupported Content-Encoding "br"'],
    ['/api/v3/write_lp?db=x', 'POST', { 'content-encoding': 'gzip' }, 400, null],
  ];
  for (const [pathAndQuery, method, headers, status, error] of cases) {
    const res = await post(server.url, pathAndQuery, 'm f=1', { method, headers: { ...AUTH, ...headers } });
    assert.equal(res.status, status, `${method} ${pathAndQuery}`);
    if (error) assert.equal(res.body.error, error);
    else assert.match(res.body.error, /^body is not valid gzip/);
  }
  const { status, body } = await post(server.url, '/health', '', { method: 'GET' });
  assert.deepStrictEqual({ status, body }, { status: 200, body: { status: 'pass' } });
});

test('query results keep every kind exactly: dictionary tags, nanosecond times, 64-bit integers', async () => {
  const body = [
    'kinds,host=a,region=eu\\,west f=1.5,i=-9223372036854775808i,u=18446744073709551615u,b=true,s="say \\"hi\\"\nü" 1700000000123456789',
    'kinds,host=b i=9223372036854775807i,b=false 1700000000123456790',
    'kinds,host=a f=-0,u=0u,s="" -1',
  ].join('\n');
  assert.equal((await write('kinds', body)).status, 204);
  const { table, batches } = await sql('kinds', 'SELECT * FROM kinds ORDER BY time');
  const types = Object.fromEntries(table.schema.fields.map((f) => [f.name, String(f.type)]));
  assert.deepStrictEqual(types, {
    time: 'Timestamp<NANOSECOND>', host: 'Dictionary<Int32, Utf8>', region: 'Dictionary<Int32, Utf8>',
    f: 'Float64', i: 'Int64', u: 'Uint64', b: 'Bool', s: 'Utf8',
  });
  assert.equal(batches.length, 1);
  assert.deepStrictEqual(columnValues(table, 'time'), [-1n, 1700000000123456789n, 1700000000123456790n]);
  assert.deepStrictEqual(columnValues(table, 'host'), ['a', 'a', 'b']);
  assert.deepStrictEqual(columnValues(table, 'region'), [null, 'eu,west', null]);
  assert.deepStrictEqual(columnValues(table, 'f'), [-0, 1.5, null]);
  assert.ok(Object.is(columnValues(table, 'f')[0], -0));
  assert.deepStrictEqual(columnValues(table, 'i'), [null, -(2n ** 63n), 2n ** 63n - 1n]);
  assert.deepStrictEqual(columnValues(table, 'u'), [0n, 2n ** 64n - 1n, null]);
  assert.deepStrictEqual(columnValues(table, 'b'), [null, true, false]);
  assert.deepStrictEqual(columnValues(table, 's'), ['', 'say "hi"\nü', null]);
});

test('other SQL result types map to their Arrow types', async () => {
  await write('sqltypes', 'm n=5i 1');
  const cases = [
    ['1', 'Int32', 1], ['2::TINYINT', 'Int8', 2], ['3::UINTEGER', 'Uint32', 3], ['1.5::FLOAT', 'Float32', 1.5],
    ['sum(n)', 'Int64', 5n], ['1.25::DECIMAL(4,2)', 'Float64', 1.25], ["DATE '2020-01-02'", 'Date32<DAY>', 1577923200000],
    ["TIMESTAMP '2020-01-01 00:00:01'", 'Timestamp<MICROSECOND>', 1577836801000000n],
    ["TIMESTAMPTZ '2020-01-01 00:00:01+00'", 'Timestamp<MICROSECOND, UTC>', 1577836801000000n],
    ['true', 'Bool', true], ["'x'::BLOB", 'Binary', Uint8Array.of(0x78)], ["MAP {'a': 1}", 'Utf8', "{'a': 1}"],
    ["'text'", 'Utf8', 'text'],
  ];
  const select = cases.map(([expr], i) => `${expr} AS c${i}`).join(', ');
  const { table } = await sql('sqltypes', `SELECT ${select} FROM m`);
  cases.forEach(([expr, type, value], i) => {
    assert.equal(String(table.schema.fields[i].type), type, expr);
    assert.deepStrictEqual(columnValues(table, `c${i}`), [value], expr);
  });
  await assert.rejects(rejection('sqltypes', 'SELECT 170141183460469231731687303715884105727::HUGEINT AS big'), {
    code: grpc.status.INTERNAL, details: 'query result value 170141183460469231731687303715884105727 does not fit Int64',
  });
});

test('each FlightData holds one IPC message: schema, then a dictionary per tag before each batch', async () => {
  await write('messages', 'm,host=a f=1 1\nm,host=b f=2 2');
  const messages = await doGet(client, sqlTicket('messages', 'SELECT * FROM m'), { token: TOKEN });
  assert.deepStrictEqual(messageKinds(messages), ['Schema', 'DictionaryBatch', 'RecordBatch']);
  for (const m of messages) assert.notEqual(m.data_header.readUInt32LE(0), 0xffffffff, 'no continuation marker');
  const empty = await doGet(client, sqlTicket('messages', 'SELECT * FROM m WHERE false'), { token: TOKEN });
  assert.deepStrictEqual(messageKinds(empty), ['Schema']);
  assert.equal(String(decode(empty).schema.fields[1].type), 'Dictionary<Int32, Utf8>');
});

test('large results come in record batches of at most 8192 rows', async () => {
  const lines = Array.from({ length: 20000 }, (_, i) => `big,host=h${i % 7} n=${i}i ${i}`);
  assert.equal((await write('big', lines.join('\n'), { gzip: true })).status, 204);
  const { batches, table } = await sql('big', 'SELECT * FROM big ORDER BY time');
  assert.deepStrictEqual(batches.map((b) => b.numRows), [8192, 8192, 3616]);
  assert.deepStrictEqual(columnValues(table, 'n'), Array.from({ length: 20000 }, (_, i) => BigInt(i)));
  assert.deepStrictEqual(columnValues(table, 'host').slice(8190, 8195), ['h0', 'h1', 'h2', 'h3', 'h4']);
});

test('batches built a column at a time hold what a row-by-row reading gives, in chunks of any size', async () => {
  const tag = (i) => ['', 'a', 'twelve bytes', 'thirteen byte', `ü-${i % 3}`, `long tag value number ${i % 1500}`, `h${i % 700}`][i % 7];
  const rows = Array.from({ length: 20000 }, (_, i) => ({
    n: i, host: tag(i), f: i % 7 === 0 ? null : i / 4, b: i % 5 === 0 ? null : i % 2 === 0,
    s: i % 11 === 0 ? null : (i % 3 === 0 ? `${'x'.repeat(i % 40)}${i}` : `s${i % 9}`),
  }));
  const line = (r) => [`mixed,host=h n=${r.n}i,m=${(5000 - r.n) * 1000000003}i`, r.f === null ? '' : `,f=${r.f}`, r.b === null ? '' : `,b=${r.b}`,
    r.s === null ? '' : `,s="${r.s}"`, ` ${r.n}`].join('');
  assert.equal((await write('columns', rows.map(line).join('\n'), { gzip: true })).status, 204);
  // The tag column is filled through SQL so that it can hold the empty string too.
  const hostOf = `CASE n % 7 WHEN 0 THEN '' WHEN 1 THEN 'a' WHEN 2 THEN 'twelve bytes' WHEN 3 THEN 'thirteen byte'
    WHEN 4 THEN 'ü-' || (n % 3) WHEN 5 THEN 'long tag value number ' || (n % 1500) ELSE 'h' || (n % 700) END`;
  // A filter without an order makes the engine hand over chunks of uneven sizes.
  const { table, batches } = await sql('columns', `SELECT time, ${hostOf} AS host, n, m, f, b, s FROM mixed WHERE n % 3 <> 1`);
  assert.equal(String(table.schema.fields[1].type), 'Dictionary<Int32, Utf8>');
  assert.ok(batches.length > 1);
  const kept = columnValues(table, 'time').map((time) => rows[Number(time)]);
  assert.deepStrictEqual(kept.map((r) => r.n).sort((x, y) => x - y), rows.filter((r) => r.n % 3 !== 1).map((r) => r.n));
  assert.deepStrictEqual(columnValues(table, 'host'), kept.map((r) => tag(r.n)));
  assert.deepStrictEqual(columnValues(table, 'n'), kept.map((r) => BigInt(r.n)));
  assert.deepStrictEqual(columnValues(table, 'm'), kept.map((r) => BigInt(5000 - r.n) * 1000000003n));
  assert.deepStrictEqual(columnValues(table, 'f'), kept.map((r) => r.f));
  assert.deepStrictEqual(columnValues(table, 'b'), kept.map((r) => r.b));
  assert.deepStrictEqual(columnValues(table, 's'), kept.map((r) => r.s));
});

test('batches whose messages would pass 4 MiB are sent in smaller slices', async () => {
  const lines = Array.from({ length: 6000 }, (_, i) => `wide,host=h${i % 3} s="${String(i).padEnd(1000, '.')}" ${i}`);
  assert.equal((await write('wide', lines.join('\n'), { gzip: true })).status, 204);
  const messages = await doGet(client, sqlTicket('wide', 'SELECT * FROM wide ORDER BY time'), { token: TOKEN });
  const largest = Math.max(...messages.map((m) => m.data_header.length + m.data_body.length));
  assert.ok(largest < 4 * 1024 * 1024, `largest message ${largest} bytes`);
  const { batches, table } = decode(messages);
  assert.ok(batches.length > 1);
  assert.equal(table.numRows, 6000);
  assert.deepStrictEqual(columnValues(table, 'host').slice(0, 4), ['h0', 'h1', 'h2', 'h0']);
  assert.equal(columnValues(table, 's')[5999], '5999'.padEnd(1000, '.'));
});

test('ticket params are bound as named parameters', async () => {
  await write('params', 'm,host=a f=1i 1\nm,host=b f=2i 2\nm,host=a f=3i 3');
  const { table } = await sql('params', 'SELECT f FROM m WHERE host = $host AND f > $min ORDER BY f', { host: 'a', min: '1' });
  assert.deepStrictEqual(columnValues(table, 'f'), [3n]);
  const tagged = await sql('params', 'SELECT host FROM m WHERE host = $host', { host: 'b', unused: 'x' });
  assert.equal(String(tagged.schema.fields[0].type), 'Dictionary<Int32, Utf8>');
  assert.deepStrictEqual(columnValues(tagged.table, 'host'), ['b']);
});

test('queries that cannot run answer a gRPC status with the reason', async () => {
  await write('errors', 'm f=1 1');
  const cases = [
    [sqlTicket('missing-db', 'SELECT 1'), grpc.status.NOT_FOUND, /^database "missing-db" not found$/],
    [sqlTicket('errors', 'SELECT * FROM nope'), grpc.status.INVALID_ARGUMENT, /Table with name nope does not exist/],
    [sqlTicket('errors', 'SELEKT 1'), grpc.status.INVALID_ARGUMENT, /syntax error/],
    [sqlTicket('errors', 'SELECT * FROM m WHERE f = $x'), grpc.status.INVALID_ARGUMENT, /Values were not provided.*x/],
    [sqlTicket('errors', 'SELECT f FROM m WHERE f = $x', { x: 'abc' }), grpc.status.INVALID_ARGUMENT, /Could not convert string 'abc'/],
    [sqlTicket('errors', 'DROP TABLE m'), grpc.status.INVALID_ARGUMENT, /^only SELECT and EXPLAIN statements can be queried$/],
    [sqlTicket('errors', "SELECT * FROM read_csv('/etc/passwd')"), grpc.status.INVALID_ARGUMENT, /Permission Error/],
    [sqlTicket('errors', 'SELECT 1; SELECT 2'), grpc.status.INVALID_ARGUMENT, /multiple statements/],
    [{ ...sqlTicket('errors', 'SELECT 1'), query_type: 'ombrixQl' }, grpc.status.UNIMPLEMENTED,
      /^OmbrixQL queries are not supported by this server; use "sql"$/],
    [{ ...sqlTicket('errors', 'SELECT 1'), query_type: 'flightSql' }, grpc.status.UNIMPLEMENTED,
      /^Flight SQL queries are not supported by this server; use "sql"$/],
    [{ ...sqlTicket('errors', 'SELECT 1'), query_type: 'SQL' }, grpc.status.INVALID_ARGUMENT, /unknown "query_type" "SQL"/],
    [{ ...sqlTicket('errors', 'SELECT 1'), params: { a: 1 } }, grpc.status.INVALID_ARGUMENT, /parameter "a" must be a string/],
    [{ database: 'errors', query_type: 'sql' }, grpc.status.INVALID_ARGUMENT, /"sql_query" must be a string/],
    ['not json', grpc.status.INVALID_ARGUMENT, /^ticket is not JSON text/],
  ];
  for (const [ticket, code, details] of cases) {
    await assert.rejects(doGet(client, ticket, { token: TOKEN }), (err) => {
      assert.equal(err.code, code, `${JSON.stringify(ticket)}: ${err.details}`);
      assert.match(err.details, details);
      return true;
    });
  }
  const { table } = await sql('errors', 'SELECT count(*) AS n FROM m');
  assert.deepStrictEqual(columnValues(table, 'n'), [1n], 'the table survived');
});

test('queries need the bearer token when the server has one', async () => {
  await write('qauth', 'm f=1 1');
  for (const token of [undefined, 'wrong', '', `${TOKEN} ignored`]) {
    await assert.rejects(rejection('qauth', 'SELECT * FROM m', undefined, { token }), {
      code: grpc.status.UNAUTHENTICATED, details: 'unauthenticated: missing or wrong bearer token',
    });
  }
});

test('a cancelled query leaves the server serving', async () => {
  const lines = Array.from({ length: 30000 }, (_, i) => `c s="${'x'.repeat(100)}",n=${i}i ${i}`);
  assert.equal((await write('cancel', lines.join('\n'))).status, 204);
  const metadata = new grpc.Metadata();
  metadata.set('authorization', `Bearer ${TOKEN}`);
  const call = client.DoGet({ ticket: Buffer.from(JSON.stringify(sqlTicket('cancel', 'SELECT * FROM c'))) }, metadata);
  await new Promise((resolve) => {
    call.once('data', () => {
      call.cancel();
      resolve();
    });
  });
  await new Promise((resolve) => call.on('error', resolve));
  const { table } = await sql('cancel', 'SELECT count(*) AS n FROM c');
  assert.deepStrictEqual(columnValues(table, 'n'), [30000n]);
});

test('without a token the server checks none', async () => {
  const open = await startServer();
  const openClient = flightClient(open.url);
  try {
    assert.equal((await post(open.url, '/api/v3/write_lp?db=x', 'm f=1 1')).status, 204);
    const { table } = await query(openClient, sqlTicket('x', 'SELECT f FROM m'));
    assert.deepStrictEqual(columnValues(table, 'f'), [1]);
  } finally {
    openClient.close();
    await open.close();
  }
});

test('startServer refuses bad options and a port in use', async () => {
  for (const [options, message] of [
    [{ token: '' }, 'token must be a non-empty string'],
    [{ port: -1 }, 'port must be an integer from 0 to 65535'],
    [{ port: '8181' }, 'port must be an integer from 0 to 65535'],
    [{ maxBodyBytes: 0 }, 'maxBodyBytes must be a positive integer'],
    [{ bodyBudgetBytes: 1.5 }, 'bodyBudgetBytes must be a positive integer'],
    ...['my secret', ' secret', 'secret ', 'a\tb', 'line\nbreak', 'bell\x07', 'del\x7f'].map((token) => [{ token },
      'token must not contain blanks or control characters: requests carry it after the one blank of ' +
      '"Token <token>" or "Bearer <token>", so no request could match it']),
  ]) {
    await assert.rejects(startServer(options), { name: 'TypeError', message });
  }
  await assert.rejects(startServer({ port: server.port }), { code: 'EADDRINUSE' });
});

test('a body over maxBodyBytes is refused with 413, compressed or not', async () => {
  const small = await startServer({ maxBodyBytes: 1000 });
  try {
    const body = Array.from({ length: 100 }, (_, i) => `m f=${i} ${1000000 + i}`).join('\n');
    for (const gzip of [false, true]) {
      const res = await post(small.url, '/api/v3/write_lp?db=x', body, { gzip });
      assert.equal(res.status, 413, `gzip=${gzip}`);
    }
    assert.equal((await post(small.url, '/api/v3/write_lp?db=x', 'm f=1 1')).status, 204);
  } finally {
    await small.close();
  }
});

test('a body of many slices is stored whole or not at all, string values that span line feeds included', async () => {
  const lines = Array.from({ length: 60000 }, (_, i) => `slices,host=h${i % 5} s="a\n${i}\nb",n=${i}i ${i}`);
  const body = lines.join('\n');
  assert.ok(body.length > 2 * 1024 * 1024, "more than two slices");
  for (const gzip of [false, true]) {
    const res = await write(`slices-${gzip}`, body, { gzip });
    assert.equal(res.status, 204, JSON.stringify(res.body));
    const { table } = await sql(`slices-${gzip}`, 'SELECT count(*) AS n, sum(n) AS total, max(s) FILTER (WHERE n = 59999) AS last FROM slices');
    assert.deepStrictEqual(columnValues(table, 'n'), [60000n]);
    assert.deepStrictEqual(columnValues(table, 'total'), [1799970000n]);
    assert.deepStrictEqual(columnValues(table, 'last'), ['a\n59999\nb']);
    const bad = await write(`slices-${gzip}`, `${body}\nslices,zone=new n=1i 1\nslices n=oops 2`, { gzip });
    assert.equal(bad.status, 400);
    assert.deepStrictEqual(bad.body, { error: 'line 180002: invalid value "oops" for field "n"', line_number: 180002, original_line: 'slices n=oops 2' });
    const after = await sql(`slices-${gzip}`, 'SELECT * FROM slices');
    assert.equal(after.table.numRows, 60000, 'nothing of the refused body was stored');
    assert.ok(!after.table.schema.fields.some((f) => f.name === 'zone'), 'no column was added');
  }
});

test('a 64 MiB body of short lines (from a small gzip body) is stored, and the server keeps serving', { timeout: 60000 }, async () => {
  // Each line a time of its own: points of one series at one time would be one row.
  const line = (i) => `b v=1 ${i}\n`;
  const lines = [];
  for (let i = 0, size = 0; size + line(i).length < 64 * 1024 * 1024; size += line(i++).length) lines.push(line(i));
  const count = lines.length;
  const res = await write('huge', lines.join(''), { gzip: true });
  assert.equal(res.status, 204, JSON.stringify(res.body));
  assert.equal((await write('huge', `b v=2 ${count}`)).status, 204);
  const { table } = await sql('huge', 'SELECT count(*) AS n, sum(v) AS total FROM b');
  assert.deepStrictEqual(columnValues(table, 'n'), [BigInt(count + 1)]);
  assert.deepStrictEqual(columnValues(table, 'total'), [count + 2]);
});

test('with dataDir the databases outlive the server', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-server-'));
  try {
    const first = await startServer({ dataDir });
    assert.equal((await post(first.url, '/api/v3/write_lp?db=my%2F..%2Fdb', 'm,host=a f=1i 1')).status, 204);
    await first.close();
    assert.deepStrictEqual(fs.readdirSync(dataDir).filter((f) => f.endsWith('.duckdb')), ['my%2F..%2Fdb.duckdb']);

    const second = await startServer({ dataDir });
    const secondClient = flightClient(second.url);
    try {
      assert.equal((await post(second.url, '/api/v3/write_lp?db=my%2F..%2Fdb', 'm,host=b f=2i 2')).status, 204);
      const conflict = await post(second.url, '/api/v3/write_lp?db=my%2F..%2Fdb', 'm host="x" 3');
      assert.equal(conflict.status, 400, 'the tag column is known after a restart');
      const { table, schema } = await query(secondClient, sqlTicket('my/../db', 'SELECT host, f FROM m ORDER BY time'));
      assert.equal(String(schema.fields[0].type), 'Dictionary<Int32, Utf8>');
      assert.deepStrictEqual(columnValues(table, 'host'), ['a', 'b']);
      assert.deepStrictEqual(columnValues(table, 'f'), [1n, 2n]);
    } finally {
      secondClient.close();
      await second.close();
    }
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('ombrixdb-local serve prints its URL and where the data lives, and stops on SIGTERM', { timeout: 30000 }, async () => {
  const { child, url, banner } = await startCli(['serve', '--port', '0', '--token', 't0k']);
  try {
    assert.match(url, /^http:/);
    assert.match(banner, /\n {2}data in memory \(lost at exit\)\n$/);
    assert.equal((await post(url, '/api/v3/write_lp?db=cli', 'm f=1', { headers: { authorization: 'Token t0k' } })).status, 204);
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.kill('SIGTERM');
    assert.deepStrictEqual(await exited, { code: 0, signal: null });
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
});

test('a second server on a data directory in use fails at start, naming the directory', { timeout: 30000 }, async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-busy-'));
  const { child, banner } = await startCli(['serve', '--port', '0', '--data-dir', dataDir]);
  try {
    assert.match(banner, new RegExp(`\n {2}data in ${dataDir}\n$`));
    const second = spawnSync(process.execPath, [CLI, 'serve', '--port', '0', '--data-dir', dataDir], { encoding: 'utf8', timeout: 20000 });
    assert.equal(second.status, 1);
    assert.match(second.stderr, new RegExp(`^ombrixdb-local: the data directory ${dataDir} is in use by another server \\(process ${child.pid}\\)\n$`));
    await assert.rejects(startServer({ dataDir }), {
      code: 'EBUSY', message: `the data directory ${dataDir} is in use by another server (process ${child.pid})`,
    });
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('the command line refuses a token that no request could carry, saying why', () => {
  const run = spawnSync(process.execPath, [CLI, 'serve', '--token', 'my secret'], { encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /^ombrixdb-local: --token: token must not contain blanks or control characters: /);
});

test('ombrixdb-local --version prints the package version; --help names what it serves', () => {
  const run = (flag) => spawnSync(process.execPath, [CLI, flag], { encoding: 'utf8', timeout: 20000 });
  const { version } = JSON.parse(fs.readFileSync(path.join(path.dirname(CLI), '..', 'package.json'), 'utf8'));
  assert.equal(run('--version').stdout, `${version}\n`);
  const help = run('--help').stdout;
  assert.match(help, /"flight_sql" answer UNIMPLEMENTED/);
  assert.doesNotMatch(help, /Flight SQL queries/);
});
