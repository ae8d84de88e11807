// chunk: 'batch': one array of rows per chunk, the rows those of the
// one-row form in the same order and form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Bool, Dictionary, Int32, Int8, Utf8 } from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix, readAll, readUntilError } from './support/query-helpers.mjs';
import { col, ipcStream, queryChunks } from './support/serializer-tables.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const payloadOf = (database) => ({ database, query: 'q' });

test('arrays of rows hold the rows of the one-row form in order; small batches may share an array', async () => {
  const plans = [
    ['bench', { bench: { total: 20000, rows: 8192 } }],
    ['small', { batches: [[0, 3], [3, 1], [4, 5], [9, 2]] }],
    ['many', { batches: Array.from({ length: 40 }, (_, k) => [k * 3, 3]) }],
  ];
  for (const [name, plan] of plans) {
    const db = await server.scenario(`batches-${name}`, plan);
    for (const serializer of ['library', 'unsafe']) {
      const client = new OmbrixDbClient(server.url, undefined, serializer);
      const rows = await readAll(client.query(payloadOf(db)));
      const arrays = await readAll(await client.queryAsync(payloadOf(db), { chunk: 'batch' }));
      assert.ok(arrays.every((chunk) => Array.isArray(chunk) && chunk.length > 0), `${name} ${serializer}`);
      assert.deepEqual(arrays.flat(), rows, `${name} ${serializer}`);
      assert.deepEqual(await readAll(client.query(payloadOf(db), { chunk: 'row' })), rows);
      await client.close();
    }
  }
});

test('a batch of 20,000 rows is one array, not one per row; a result without rows gives no chunk', async () => {
  const db = await server.scenario('batches-big', { bench: { total: 20000, rows: 20000 } });
  const client = new OmbrixDbClient(server.url, undefined, 'unsafe');
  const arrays = await readAll(client.query(payloadOf(db), { chunk: 'batch' }));
  assert.deepEqual(arrays.map((a) => a.length), [20000]);
  const empty = await server.scenario('batches-empty', { schemaOnly: true, batches: [[0, 1]] });
  assert.deepEqual(await readAll(client.query(payloadOf(empty), { chunk: 'batch' })), []);
  await client.close();
});

test('a failure after good batches errors the stream after their arrays', async () => {
  const db = await server.scenario('batches-fail', {
    batches: [[0, 2], [2, 2]], failAfter: { code: 13, details: 'broken' }, dripMs: 50,
  });
  const client = new OmbrixDbClient(server.url, undefined, 'library');
  const { chunks, error } = await readUntilError(client.query(payloadOf(db), { chunk: 'batch' }));
  assert.deepEqual(chunks.flat().map((row) => row.i), [0, 1, 2, 3]);
  assert.equal(error?.code, 'GenericFailure');
  assert.match(error.message, /broken/);
  await client.close();
});

test('cancelling a stream of arrays cancels the call on the server', async () => {
  const db = await server.scenario('batches-cancel', { batches: Array.from({ length: 50 }, (_, k) => [k * 100, 100]), dripMs: 20 });
  const client = new OmbrixDbClient(server.url, undefined, 'unsafe');
  const reader = client.query(payloadOf(db), { chunk: 'batch' }).getReader();
  assert.equal((await reader.read()).done, false);
  await reader.cancel();
  await server.waitFor('cancelled', db);
  await client.close();
});

test('Raw refuses chunk: batch, and chunk takes row or batch only; nothing is sent', async () => {
  const raw = new OmbrixDbClient(server.url, undefined, 'raw');
  const unsafe = new OmbrixDbClient(server.url);
  const before = server.events.filter((m) => m.type === 'call').length;
  const rawRefusal = {
    code: 'InvalidArg', message: "Raw gives one Buffer per record batch: `chunk: 'batch'` needs the library or unsafe serializer",
  };
  assert.throws(() => raw.query(payloadOf('db'), { chunk: 'batch' }), rawRefusal);
  await assert.rejects(raw.queryAsync(payloadOf('db'), { chunk: 'batch' }), rawRefusal);
  const unknown = { code: 'InvalidArg', message: 'value `rows` does not match any variant of enum `Chunk` on QueryOptions.chunk' };
  assert.throws(() => unsafe.query(payloadOf('db'), { chunk: 'rows' }), unknown);
  await assert.rejects(unsafe.queryAsync(payloadOf('db'), { chunk: 'rows' }), unknown);
  assert.equal(server.events.filter((m) => m.type === 'call').length, before);
  assert.deepEqual(await readAll(raw.query(payloadOf('db'), { chunk: 'row' })), []);
  await raw.close();
  await unsafe.close();
});

test('rows whose tag-like columns repeat (dictionary text, repeated text, booleans, nulls) each get their own values', async () => {
  const n = 600;
  const pick = (i, values) => values[(i * 7 + (i >> 3)) % values.length];
  const host = Array.from({ length: n }, (_, i) => pick(i, ['a', 'b', null, 'c']));
  const zone = Array.from({ length: n }, (_, i) => pick(i >> 1, ['north', 'south', null]));
  const ok = Array.from({ length: n }, (_, i) => pick(i >> 2, [true, false, null]));
  const id = Array.from({ length: n }, (_, i) => i);
  const stream = ipcStream([
    ['host', col(host, new Dictionary(new Utf8(), new Int8()))], ['zone', col(zone, new Utf8())],
    ['ok', col(ok, new Bool())], ['id', col(id, new Int32())],
  ]);
  const expected = id.map((i) => ({ host: host[i], id: i, ok: ok[i], zone: zone[i] }));
  for (const serializer of ['unsafe', 'library']) {
    for (const chunk of ['row', 'batch']) {
      const { chunks, error } = await queryChunks(server, OmbrixDbClient, serializer, [stream], { query: { chunk } });
      assert.equal(error, undefined);
      const rows = chunks.flat();
      assert.deepEqual(rows, expected, `${serializer} ${chunk}`);
      rows[0].host = 'changed';
      assert.deepEqual(rows.slice(1), expected.slice(1), 'each row is an object of its own');
    }
  }
});

test('a text column of several hundred KiB gives every value whole: ASCII, non-ASCII, empty, null, one of 200,000 characters', async () => {
  const n = 3000;
  const ascii = Array.from({ length: n }, (_, i) => (i % 97 === 0 ? null : `value ${i} ${'x'.repeat(i % 200)}`));
  const wide = Array.from({ length: n }, (_, i) => (i % 50 === 0 ? '' : `\u00e9t\u00e9 ${i} \u{1f600}${'\u00fc'.repeat(i % 90)}`));
  ascii[1234] = 'L'.repeat(200000);
  wide[2000] = '\u00e9'.repeat(40000);
  const stream = ipcStream([['a', col(ascii, new Utf8())], ['w', col(wide, new Utf8())]]);
  for (const serializer of ['unsafe', 'library']) {
    for (const chunk of ['row', 'batch']) {
      const { chunks, error } = await queryChunks(server, OmbrixDbClient, serializer, [stream], { query: { chunk } });
      assert.equal(error, undefined);
      const rows = chunks.flat();
      assert.equal(rows.length, n);
      rows.forEach((row, i) => {
        assert.equal(row.a, ascii[i], `${serializer} ${chunk} a ${i}`);
        assert.equal(row.w, wide[i], `${serializer} ${chunk} w ${i}`);
      });
    }
  }
});
