// The int64 option: one JavaScript type per 64-bit integer or time-like
// column, for every integer and time-like Arrow type, under each row
// serializer and mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  DateDay, DateMillisecond, DurationMicrosecond, DurationMillisecond, DurationNanosecond, DurationSecond, Field,
  Int16, Int32, Int64, Int8, List, Struct, Time, TimeUnit, TimestampMicrosecond, TimestampMillisecond,
  TimestampNanosecond, TimestampSecond, Uint16, Uint32, Uint64, Uint8, makeData,
} from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix } from './support/query-helpers.mjs';
import { col, ipcStream, queryChunks, raw } from './support/serializer-tables.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const I64 = BigInt64Array;
const U64 = BigUint64Array;

// [name, Arrow type, typed array of the stored values, stored values, what Library makes of them]
// Library: 'number' and 'int64' give numbers (int64 the nearest one), 'uint64' BigInts, a suffix text.
// Each column has a value within 2^53, one beyond it where the type can hold it, and a null.
const columns = [
  ['int8', new Int8(), Int8Array, [-5n, 127n, null], 'number'],
  ['int16', new Int16(), Int16Array, [-5n, 32767n, null], 'number'],
  ['int32', new Int32(), Int32Array, [-5n, 2147483647n, null], 'number'],
  ['int64', new Int64(), I64, [-5n, 9007199254740993n, -9223372036854775808n, null], 'int64'],
  ['uint8', new Uint8(), Uint8Array, [5n, 255n, null], 'number'],
  ['uint16', new Uint16(), Uint16Array, [5n, 65535n, null], 'number'],
  ['uint32', new Uint32(), Uint32Array, [5n, 4294967295n, null], 'number'],
  ['uint64', new Uint64(), U64, [5n, 18446744073709551615n, null], 'uint64'],
  ['date32', new DateDay(), Int32Array, [19700n, -1n, null], 'number'],
  ['date64', new DateMillisecond(), I64, [1700000000000n, -1n, null], 'number'],
  ['time32 s', new Time(TimeUnit.SECOND, 32), Int32Array, [5n, 86399n, null], 's'],
  ['time32 ms', new Time(TimeUnit.MILLISECOND, 32), Int32Array, [5n, 86399999n, null], 'ms'],
  ['time64 us', new Time(TimeUnit.MICROSECOND, 64), I64, [5n, 86399999999n, null], '\u00b5s'],
  ['time64 ns', new Time(TimeUnit.NANOSECOND, 64), I64, [5n, 86399999999999n, null], 'ns'],
  ['timestamp s', new TimestampSecond(), I64, [5n, 1700000000n, null], 's'],
  ['timestamp ms', new TimestampMillisecond(), I64, [5n, 1700000000000n, null], 'ms'],
  ['timestamp us', new TimestampMicrosecond(), I64, [5n, 1700000000000000n, null], '\u00b5s'],
  ['timestamp ns', new TimestampNanosecond(), I64, [5n, 1700000000000000000n, null], 'ns'],
  ['duration s', new DurationSecond(), I64, [-5n, 9223372036854775807n, null], 's'],
  ['duration ms', new DurationMillisecond(), I64, [-5n, 9223372036854775807n, null], 'ms'],
  ['duration us', new DurationMicrosecond(), I64, [-5n, 9223372036854775807n, null], '\u00b5s'],
  ['duration ns', new DurationNanosecond(), I64, [-5n, 9223372036854775807n, null], 'ns'],
];

// Up to 32 bits an integer is always a number; the rest are the 64-bit and time-like counts.
const narrow = new Set(['int8', 'int16', 'int32', 'uint8', 'uint16', 'uint32']);
const auto = (v) => (v <= MAX_SAFE && v >= -MAX_SAFE ? Number(v) : v);

function expectedValue(serializer, mode, [name, , , , library], v) {
  if (v === null) return null;
  if (narrow.has(name)) return Number(v);
  if (serializer === 'library') {
    if (library === 'number') return Number(v);
    if (library !== 'int64' && library !== 'uint64') return `${v}_${library}`;
    if (mode === 'auto') return library === 'int64' ? Number(v) : v;
  }
  if (mode === 'bigint') return v;
  if (mode === 'string') return String(v);
  return auto(v);
}

// One batch holding every column, as many rows as the longest; shorter columns pad with nulls.
function tableOf() {
  const length = Math.max(...columns.map(([, , , values]) => values.length));
  const padded = (values) => [...values, ...Array(length - values.length).fill(null)];
  return ipcStream(columns.map(([name, type, ArrayType, values]) => {
    const wide = ArrayType === I64 || ArrayType === U64;
    return [name, raw(type, padded(values).map((v) => (v === null || wide ? v : Number(v))), ArrayType)];
  }));
}

const table = tableOf();

test('every integer and time-like type under each serializer and int64 mode', async () => {
  for (const serializer of ['unsafe', 'library']) {
    for (const mode of ['auto', 'bigint', 'string']) {
      const { chunks, error } = await queryChunks(server, OmbrixDbClient, serializer, [table], { query: { int64: mode } });
      assert.equal(error, undefined);
      for (const column of columns) {
        const [name, , , values] = column;
        const got = chunks.slice(0, values.length).map((row) => row[name]);
        assert.deepEqual(got, values.map((v) => expectedValue(serializer, mode, column, v)), `${serializer} ${mode} ${name}`);
      }
    }
  }
});

test('the client option is the default; a query option replaces it; chunks of batches follow it too', async () => {
  const at = (rows) => rows[1].int64;
  const { chunks: byClient } = await queryChunks(server, OmbrixDbClient, 'unsafe', [table], { client: { int64: 'string' } });
  assert.equal(at(byClient), '9007199254740993');
  const { chunks: replaced } = await queryChunks(server, OmbrixDbClient, 'unsafe', [table],
    { client: { int64: 'string' }, query: { int64: 'bigint' } });
  assert.equal(at(replaced), 9007199254740993n);
  const { chunks: [batch] } = await queryChunks(server, OmbrixDbClient, 'library', [table],
    { client: { int64: 'bigint' }, query: { chunk: 'batch' } });
  assert.deepEqual(batch.map((row) => row.int64), [-5n, 9007199254740993n, -9223372036854775808n, null]);
});

test('values inside lists and structs take the mode of their type', async () => {
  const int64s = (values) => col(values, new Int64());
  const list = col([[1n, 9007199254740993n, null], null], new List(new Field('item', new Int64(), true)));
  const fields = [new Field('n', new Int64(), true), new Field('small', new Int32(), true)];
  const struct = makeData({
    type: new Struct(fields), length: 2, nullCount: 0, children: [int64s([7n, null]), col([1, 2], new Int32())],
  });
  const stream = ipcStream([['list', list], ['struct', struct]]);
  const cases = [
    ['unsafe', 'bigint', [[1n, 9007199254740993n, null], null], [{ n: 7n, small: 1 }, { n: null, small: 2 }]],
    ['unsafe', 'string', [['1', '9007199254740993', null], null], [{ n: '7', small: 1 }, { n: null, small: 2 }]],
    ['unsafe', 'auto', [[1, 9007199254740993n, null], null], [{ n: 7, small: 1 }, { n: null, small: 2 }]],
    ['library', 'bigint', [[1n, 9007199254740993n, null], null]],
    ['library', 'string', [['1', '9007199254740993', null], null]],
    ['library', 'auto', [[1, 9007199254740992, null], null]],
  ];
  for (const [serializer, mode, lists, structs] of cases) {
    const { chunks, error } = await queryChunks(server, OmbrixDbClient, serializer, [stream], { query: { int64: mode } });
    assert.equal(error, undefined);
    assert.deepEqual(chunks.map((row) => row.list), lists, `${serializer} ${mode} list`);
    if (structs) assert.deepEqual(chunks.map((row) => row.struct), structs, `${serializer} ${mode} struct`);
  }
});

test('an int64 value other than auto, bigint or string is refused before anything is sent', async () => {
  const refused = (where) => ({
    code: 'InvalidArg', message: `value \`BigInt\` does not match any variant of enum \`Int64Mode\` on ${where}.int64`,
  });
  assert.throws(() => new OmbrixDbClient(server.url, undefined, 'unsafe', { int64: 'BigInt' }), refused('FlightOptions'));
  await assert.rejects(OmbrixDbClient.connect(server.url, undefined, 'unsafe', { int64: 'BigInt' }), refused('FlightOptions'));
  const client = new OmbrixDbClient(server.url);
  const before = server.events.filter((m) => m.type === 'call').length;
  assert.throws(() => client.query({ database: 'db', query: 'q' }, { int64: 'BigInt' }), refused('QueryOptions'));
  await assert.rejects(client.queryAsync({ database: 'db', query: 'q' }, { int64: 'BigInt' }), refused('QueryOptions'));
  assert.equal(server.events.filter((m) => m.type === 'call').length, before);
  await client.close();
});
