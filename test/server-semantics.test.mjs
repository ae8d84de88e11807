// What a write and the query after it give: one row per series and time,
// time compared with now(), lists and structs as Arrow's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { post } from './support/http-write.mjs';
import { query, sqlTicket, arrow } from './support/flight-client.mjs';
import { localServer } from './support/local-server.mjs';

const local = localServer();
const write = (db, body) => post(local.server.url, `/api/v3/write_lp?db=${db}`, body);
const sql = (db, text) => query(local.client, sqlTicket(db, text));

// Arrow values as plain ones: lists as arrays, structs as objects.
function plain(value) {
  if (value instanceof arrow.Vector) return [...value].map(plain);
  if (value !== null && typeof value === 'object' && typeof value.toJSON === 'function') {
    return Object.fromEntries(Object.entries(value.toJSON()).map(([k, v]) => [k, plain(v)]));
  }
  return value;
}
const rowsOf = (table) => [...table].map((row) => plain(row));

const HOUR_NS = 3600n * 1000000000n;
const nowNs = () => BigInt(Date.now()) * 1000000n;

// [what, bodies written one after another, query, rows it gives]
const CASES = [
  ['one series at one time in one body is one row: fields merge, the later value wins',
    ['m,host=a x=1,y=1 10\nm,host=a y=2,z=2 10\nm,host=a z=3 10'],
    'SELECT host, x, y, z FROM m', [{ host: 'a', x: 1, y: 2, z: 3 }]],
  ['the same across writes, and for a later write of an earlier time',
    ['m,host=a x=1 20\nm,host=a x=1 10', 'm,host=a y=2 10', 'm,host=a x=5 10'],
    'SELECT time::VARCHAR AS t, x, y FROM m ORDER BY time',
    [{ t: '1970-01-01 00:00:00.00000001', x: 5, y: 2 }, { t: '1970-01-01 00:00:00.00000002', x: 1, y: null }]],
  ['tags in another order name the same series',
    ['m,a=1,b=2 x=1 10', 'm,b=2,a=1 y=2 10'],
    'SELECT a, b, x, y FROM m', [{ a: '1', b: '2', x: 1, y: 2 }]],
  ['another tag set, another time or another measurement is another row',
    ['m,host=a x=1 10\nm,host=a,zone=z x=2 10\nm x=3 10\nm,host=a x=4 11\nn,host=a x=5 10'],
    'SELECT host, zone, x FROM m ORDER BY x', [
      { host: 'a', zone: null, x: 1 }, { host: 'a', zone: 'z', x: 2 }, { host: null, zone: null, x: 3 },
      { host: 'a', zone: null, x: 4 }]],
  ['points without a time in one body share the time of the write',
    ['m,host=a x=1\nm,host=a y=2'],
    'SELECT x, y FROM m', [{ x: 1, y: 2 }]],
  ['every kind of field merges',
    ['m s="a",i=1i,u=1u,b=true 10\nm s="b",b=false 10\nm i=2i 10'],
    'SELECT s, i, u, b FROM m', [{ s: 'b', i: 2n, u: 1n, b: false }]],
  ['time compares with now() and current_timestamp minus an interval',
    [() => `m,age=old x=1 ${nowNs() - 2n * HOUR_NS}\nm,age=new x=2 ${nowNs()}`],
    "SELECT age FROM m WHERE time > now() - INTERVAL '1 hour' AND time > current_timestamp - INTERVAL '1 hour'",
    [{ age: 'new' }]],
  ['now() is a nanosecond time, between the times around it',
    [() => `m x=1 ${nowNs() - 1000000n}`],
    'SELECT typeof(now()) AS type, time < now() AS before, now() < time + INTERVAL \'1 hour\' AS soon FROM m',
    [{ type: 'TIMESTAMP_NS', before: true, soon: true }]],
  ['lists and structs come back as Arrow lists and structs',
    ['m x=1 1'],
    "SELECT [1, 2] AS l, {'a': 1} AS s, [{'k': ['x', NULL]}] AS n, NULL::INT[] AS e, [1.5, 2]::DOUBLE[2] AS a FROM m",
    [{ l: [1, 2], s: { a: 1 }, n: [{ k: ['x', null] }], e: null, a: [1.5, 2] }]],
];

test('writes then queries: one row per series and time, time against now(), nested values', async (t) => {
  for (const [i, [what, bodies, text, expected]] of CASES.entries()) {
    await t.test(what, async () => {
      const db = `semantics-${i}`;
      for (const body of bodies) {
        const res = await write(db, typeof body === 'function' ? body() : body);
        assert.equal(res.status, 204, JSON.stringify(res.body));
      }
      const { table } = await sql(db, text);
      assert.deepStrictEqual(rowsOf(table), expected);
    });
  }
});

test('lists and structs keep their Arrow types', async () => {
  await write('nested-types', 'm x=1 1');
  const { table } = await sql('nested-types', "SELECT [1, 2] AS l, {'a': 1, 'b': 'x'} AS s, [[2::BIGINT]] AS ll FROM m");
  assert.deepStrictEqual(table.schema.fields.map((f) => String(f.type)),
    ['List<Int32>', 'Struct<{a:Int32, b:Utf8}>', 'List<List<Int64>>']);
});

test('a large body of one series at few times merges into one row per time', async () => {
  const lines = Array.from({ length: 30000 }, (_, i) => `big,host=h${i % 3} n=${i}i,k${i % 2}=${i}i ${i % 10}`);
  assert.equal((await write('merge-big', lines.join('\n'))).status, 204);
  const { table } = await sql('merge-big', 'SELECT count(*) AS rows, max(n) AS last, count(DISTINCT (host, time)) AS keys FROM big');
  assert.deepStrictEqual(rowsOf(table), [{ rows: 30n, last: 29999n, keys: 30n }]);
});
