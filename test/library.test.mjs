import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import {
  Binary, Bool, DateDay, DateMillisecond, Dictionary, DurationMicrosecond, Field, FixedSizeList, Float16,
  Float64, Int8, Int32, Int64, LargeList, LargeUtf8, List, Null, Struct, Time, TimeUnit, TimestampNanosecond, Uint8,
  Uint64, Utf8,
} from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix } from './support/query-helpers.mjs';
import { col, decimal, ipcStream, queryChunks, raw, renameField, utf8View } from './support/serializer-tables.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const UNSUPPORTED = '<unsupported type>';

async function rows(columns, length) {
  const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'library', [ipcStream(columns, length)]);
  assert.equal(error, undefined);
  return chunks;
}

// The values of the one column `c` in row order.
async function values(data) {
  return (await rows([['c', data]])).map((row) => row.c);
}

test('columns convert by the type rules, nulls as null', async () => {
  const list = (child, type = List) => new type(new Field('item', child, true));
  const cases = [
    ['int32', col([1, null, -3], new Int32()), [1, null, -3]],
    ['int64 to the nearest number', raw(new Int64(), [9007199254740993n], BigInt64Array), [9007199254740992]],
    ['uint64 as BigInt', raw(new Uint64(), [18446744073709551615n, 1n], BigUint64Array), [18446744073709551615n, 1n]],
    ['uint8', col([255], new Uint8()), [255]],
    ['float16 widened', raw(new Float16(), [0x3e00, 0xc000], Uint16Array), [1.5, -2]],
    ['float64', col([0.25, null], new Float64()), [0.25, null]],
    ['date32 as days', raw(new DateDay(), [19700], Int32Array), [19700]],
    ['date64 as milliseconds', raw(new DateMillisecond(), [1700000000000n], BigInt64Array), [1700000000000]],
    ['boolean', col([true, null, false], new Bool()), [true, null, false]],
    ['null type', col([null, null], new Null()), [null, null]],
    ['timestamp in ns', raw(new TimestampNanosecond(), [1700000000000000000n, null], BigInt64Array),
      ['1700000000000000000_ns', null]],
    ['duration in µs', raw(new DurationMicrosecond(), [-5n], BigInt64Array), ['-5_\u00b5s']],
    ['time32 in ms', raw(new Time(TimeUnit.MILLISECOND, 32), [1000], Int32Array), ['1000_ms']],
    ['time32 in s', raw(new Time(TimeUnit.SECOND, 32), [-7], Int32Array), ['-7_s']],
    ['time64 in ns', raw(new Time(TimeUnit.NANOSECOND, 64), [5n], BigInt64Array), ['5_ns']],
    ['time64 in µs', raw(new Time(TimeUnit.MICROSECOND, 64), [5n], BigInt64Array), ['5_\u00b5s']],
    ['utf8', col(['a\u00e9', null, ''], new Utf8()), ['a\u00e9', null, '']],
    ['large utf8 like utf8', col(['a\u00e9', null, ''], new LargeUtf8()), ['a\u00e9', null, '']],
    ['utf8 view inline (12 bytes) and out of line (13)', utf8View(['twelve bytes', 'thirteen byte', null, 'd\u00e9j\u00e0 vu, once more']),
      ['twelve bytes', 'thirteen byte', null, 'd\u00e9j\u00e0 vu, once more']],
    ['int32 list with a null element, a null list, an empty list',
      col([[1, null], null, [3], []], list(new Int32())), [[1, null], null, [3], []]],
    ['large list like list', col([[1, null], null, [3], []], list(new Int32(), LargeList)), [[1, null], null, [3], []]],
    ['list of int8: unsupported elements', col([[1, null]], list(new Int8())), [[UNSUPPORTED, null]]],
    ['list of text', col([['a', 'b']], list(new Utf8())), [['a', 'b']]],
    ['list of lists: unsupported elements', col([[[1]]], list(list(new Int32()))), [[UNSUPPORTED]]],
    ['fixed size list', col([[1, 2], null, [5, 6]], new FixedSizeList(2, new Field('item', new Int32(), true))),
      [[1, 2], null, [5, 6]]],
    ['binary: unsupported, nulls included', col([Uint8Array.of(1), null], new Binary()), [UNSUPPORTED, UNSUPPORTED]],
    ['decimal: unsupported', decimal(2, [12345n]), [UNSUPPORTED]],
    ['struct: unsupported', col([{ a: 1 }], new Struct([new Field('a', new Int32(), true)])), [UNSUPPORTED]],
  ];
  for (const [name, data, expected] of cases) {
    assert.deepEqual(await values(data), expected, name);
  }
});

test('a dictionary-encoded column gives the values its keys select', async () => {
  const text = col(['us', null, 'eu', 'us'], new Dictionary(new Utf8(), new Int32()));
  assert.deepEqual(await values(text), ['us', null, 'eu', 'us']);
  const times = col([1, null], new Dictionary(new Int32(), new Int8()));
  assert.deepEqual(await values(times), [1, null]);
});

test('the later of two columns with one name wins', async () => {
  const stream = renameField(ipcStream([['xx', col([1, 2], new Int32())], ['y', col(['a', 'b'], new Utf8())],
    ['x~', col(['p', 'q'], new Utf8())]]), 'x~', 'xx');
  const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'library', [stream]);
  assert.equal(error, undefined);
  assert.deepEqual(chunks, [{ xx: 'p', y: 'a' }, { xx: 'q', y: 'b' }]);
});

test('all-null rows give objects whose properties are all null', async () => {
  const got = await rows([['a', col([null, null], new Int32())], ['b', col([null, null], new Utf8())]]);
  assert.deepEqual(got, [{ a: null, b: null }, { a: null, b: null }]);
});

test('a batch without rows gives no chunks', async () => {
  assert.deepEqual(await rows([['a', col([], new Int32())]], 0), []);
});

test('column names become plain own properties, never code or a prototype', async () => {
  const names = ['__proto__', 'constructor', 'toString', '"); throw 1; ("', '}', '\\', '\u2028', '', '0'];
  const got = await rows(names.map((name, i) => [name, col([i], new Int32())]));
  assert.equal(got.length, 1);
  const [row] = got;
  assert.equal(Object.getPrototypeOf(row), Object.prototype);
  assert.deepEqual(Object.keys(row).sort(), [...names].sort());
  names.forEach((name, i) => {
    assert.deepEqual(Object.getOwnPropertyDescriptor(row, name),
      { value: i, writable: true, enumerable: true, configurable: true }, name);
  });
});

test('rows of several batches arrive in order, one chunk per row', async () => {
  const stream = (start) => ipcStream([['i', col([start, start + 1], new Int32())]]);
  const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'library', [stream(0), stream(2), stream(4)]);
  assert.equal(error, undefined);
  assert.deepEqual(chunks.map((row) => row.i), [0, 1, 2, 3, 4, 5]);
});

test('rows wider than a row factory takes are defined key by key, alike', async () => {
  const names = ['__proto__', ...Array.from({ length: 1000 }, (_, i) => `c${i}`)];
  const [row] = await rows(names.map((name, i) => [name, col([i], new Int32())]));
  assert.equal(Object.getPrototypeOf(row), Object.prototype);
  assert.equal(Object.keys(row).length, names.length);
  names.forEach((name, i) => assert.equal(Object.getOwnPropertyDescriptor(row, name)?.value, i, name));
});

test('without code generation from strings rows are still plain objects', async () => {
  const name = await server.scenario('serializer-no-codegen', {
    ipcStreams: [ipcStream([['__proto__', col([1, 2], new Int32())], ['b', col(['x', null], new Utf8())]])
      .toString('base64')],
  });
  const script = `
    const { OmbrixDbClient } = require(${JSON.stringify(new URL('../index.js', import.meta.url).pathname)});
    (async () => {
      const rows = [];
      for await (const row of new OmbrixDbClient(${JSON.stringify(server.url)}, undefined, 'library')
        .query({ database: ${JSON.stringify(name)}, query: 'q' })) {
        rows.push([Object.getPrototypeOf(row) === Object.prototype, Object.entries(row)]);
      }
      console.log(JSON.stringify(rows));
    })();`;
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['--disallow-code-generation-from-strings', '-e', script], { timeout: 30000 },
      (error, out) => (error ? reject(error) : resolve(out)));
  });
  assert.deepEqual(JSON.parse(stdout), [[true, [['__proto__', 1], ['b', 'x']]], [true, [['__proto__', 2], ['b', null]]]]);
});
