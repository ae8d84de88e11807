// Through the client to the bundled local server and back, for every field
// kind and every serializer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { OmbrixDbClient, Point, Serializer } = require('../index.js');
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');
const { tableFromIPC } = require('apache-arrow');

const TOKEN = 'e2e-token';
let server;
before(async () => { server = await startServer({ token: TOKEN }); });
after(async () => { await server.close(); });

// Values at the edges of each kind.
const POINTS = [
  { host: 'a', f: 0.25, i: -9223372036854775808n, u: 18446744073709551615n, s: 'say "hi" \\ ok', b: true,
    t: 1700000000123456789n },
  { host: 'b c', f: -1.5e-7, i: 9223372036854775807n, u: 0n, s: '', b: false, t: 1n },
  { host: 'd,e=f', f: 1e21, i: 9007199254740993n, u: 9007199254740992n, s: 'línea\nnueva', b: true,
    t: 4102444800000000000n },
];

async function readAll(stream) {
  const out = [];
  for await (const chunk of stream) out.push(chunk);
  return out;
}

async function writePoints(database) {
  const writer = new OmbrixDbClient(server.url, TOKEN);
  const lines = POINTS.map((p) => {
    const point = new Point('m');
    point.setTag('host', p.host);
    point.setFloatField('f', p.f);
    point.setIntField('i', Number(p.i)); // the lossy number API: replaced below by exact text
    point.setUintegerField('u', p.u);
    point.setStringField('s', p.s);
    point.setBooleanField('b', p.b);
    point.timestamp = p.t;
    // setIntField takes a number; write the exact 64-bit integer in the line itself.
    return point.toLineProtocol().replace(/([ ,])i=-?\d+i/, `$1i=${p.i}i`);
  });
  await writer.write(lines, database);
}

const SQL = 'SELECT time, host, f, i, u, s, b FROM m ORDER BY time';

test('unsafe rows give back every value exactly, 64-bit integers and times as BigInt where needed', async () => {
  const db = 'e2e_unsafe';
  await writePoints(db);
  const rows = await readAll(new OmbrixDbClient(server.url, TOKEN, Serializer.Unsafe).query({ database: db, query: SQL }));
  const byTime = [...POINTS].sort((x, y) => (x.t < y.t ? -1 : 1));
  const exact = (v) => (v >= -9007199254740991n && v <= 9007199254740991n ? Number(v) : v);
  assert.deepEqual(rows, byTime.map((p) => ({
    b: p.b, f: p.f, host: p.host, i: exact(p.i), s: p.s, time: exact(p.t), u: exact(p.u),
  })));
  assert.deepEqual(Object.keys(rows[0]), ['b', 'f', 'host', 'i', 's', 'time', 'u']);
});

test('library rows show times with their unit, UInt64 as BigInt and dictionary tags as text', async () => {
  const db = 'e2e_library';
  await writePoints(db);
  const rows = await readAll(new OmbrixDbClient(server.url, TOKEN, Serializer.Library).query({ database: db, query: SQL }));
  const byTime = [...POINTS].sort((x, y) => (x.t < y.t ? -1 : 1));
  assert.deepEqual(rows, byTime.map((p) => ({
    b: p.b, f: p.f, host: p.host, i: Number(p.i), s: p.s, time: `${p.t}_ns`, u: p.u,
  })));
});

test('raw buffers decode with apache-arrow to the same values', async () => {
  const db = 'e2e_raw';
  await writePoints(db);
  const buffers = await readAll(new OmbrixDbClient(server.url, TOKEN, Serializer.Raw).query({ database: db, query: SQL }));
  assert.ok(buffers.length >= 1);
  assert.ok(buffers.every((b) => Buffer.isBuffer(b)));
  const tables = buffers.map((b) => tableFromIPC(b));
  const rows = tables.flatMap((t) => t.toArray().map((r) => r.toJSON()));
  // toJSON turns times into milliseconds; the column's own data holds the nanoseconds.
  const times = tables.flatMap((t) => t.getChild('time').data.flatMap((d) => [...d.values]));
  const byTime = [...POINTS].sort((x, y) => (x.t < y.t ? -1 : 1));
  assert.deepEqual(rows.map((r) => [r.host, r.f, r.i, r.u, r.s, r.b]),
    byTime.map((p) => [p.host, p.f, p.i, p.u, p.s, p.b]));
  assert.deepEqual(times, byTime.map((p) => p.t));
});

test('query parameters reach the engine, and a failing query throws the engine\'s message', async () => {
  const db = 'e2e_params';
  await writePoints(db);
  const client = new OmbrixDbClient(server.url, TOKEN, Serializer.Unsafe);
  const rows = await readAll(client.query({
    database: db, query: 'SELECT host FROM m WHERE host = $h', params: { h: 'b c' },
  }));
  assert.deepEqual(rows, [{ host: 'b c' }]);
  assert.throws(() => client.query({ database: db, query: 'SELECT nope FROM m' }),
    (e) => e.code === 'GenericFailure' && /nope/.test(e.message));
  assert.throws(() => client.query({ database: 'no_such_db', query: 'SELECT 1' }),
    (e) => e.code === 'GenericFailure' && /no_such_db/.test(e.message));
});

test('a wrong token is refused by both transports', async () => {
  const client = new OmbrixDbClient(server.url, 'wrong', Serializer.Unsafe);
  await assert.rejects(client.write(['m f=1 1'], 'e2e_auth'),
    (e) => e.code === 'GenericFailure' && e.message === 'Unauthorized');
  assert.throws(() => client.query({ database: 'e2e_auth', query: 'SELECT 1' }), (e) => e.code === 'GenericFailure');
});
