import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Binary, Bool, DateDay, DateMillisecond, Dictionary, Field, FixedSizeBinary, FixedSizeList, Float16, Float64, Int8,
  Int32, Int64, LargeList, LargeUtf8, List, Map_, Null, Struct, Time, TimeUnit, TimestampNanosecond, Uint64, Utf8,
} from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix } from './support/query-helpers.mjs';
import { col, decimal, ipcStream, queryChunks, raw, renameField, utf8View } from './support/serializer-tables.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

async function query(streams) {
  return queryChunks(server, OmbrixDbClient, 'unsafe', streams);
}

async function rows(columns) {
  const { chunks, error } = await query([ipcStream(columns)]);
  assert.equal(error, undefined);
  return chunks;
}

async function values(data) {
  return (await rows([['c', data]])).map((row) => row.c);
}

test('columns convert to JSON-like values, integers kept exact', async () => {
  const list = (child, type = List) => new type(new Field('item', child, true));
  const cases = [
    ['int64 around 2^53', raw(new Int64(), [9007199254740991n, 9007199254740992n, -9007199254740991n,
      -9007199254740992n, -9223372036854775808n, null], BigInt64Array),
    [9007199254740991, 9007199254740992n, -9007199254740991, -9007199254740992n, -9223372036854775808n, null]],
    ['uint64 up to 2^64 - 1', raw(new Uint64(), [9007199254740991n, 9007199254740992n, 9223372036854775808n,
      18446744073709551615n], BigUint64Array),
    [9007199254740991, 9007199254740992n, 9223372036854775808n, 18446744073709551615n]],
    ['int8', col([-128, 127], new Int8()), [-128, 127]],
    ['timestamp in ns as its count', raw(new TimestampNanosecond(), [1700000000000000000n], BigInt64Array),
      [1700000000000000000n]],
    ['date64 as a number', raw(new DateMillisecond(), [1700000000000n], BigInt64Array), [1700000000000]],
    ['date32 as a number, not a date text', raw(new DateDay(), [19700], Int32Array), [19700]],
    ['time32 as its count', raw(new Time(TimeUnit.MILLISECOND, 32), [1000], Int32Array), [1000]],
    ['float16 widened', raw(new Float16(), [0x3c00, 0x3555], Uint16Array), [1, 0.333251953125]],
    ['float64', col([0.1, null], new Float64()), [0.1, null]],
    ['boolean', col([true, null], new Bool()), [true, null]],
    ['null type', col([null], new Null()), [null]],
    ['large utf8', col(['\u00e9', null], new LargeUtf8()), ['\u00e9', null]],
    ['utf8 view inline and out of line', utf8View(['twelve bytes', 'thirteen byte', null]),
      ['twelve bytes', 'thirteen byte', null]],
    ['dictionary with text values', col(['b', null, 'a'], new Dictionary(new Utf8(), new Int8())), ['b', null, 'a']],
    ['list with null element and null list', col([[1, null], null], list(new Int32())), [[1, null], null]],
    ['large list of lists', col([[[1n], []]], list(list(new Int64()), LargeList)), [[[1], []]]],
    ['fixed size list', col([[1, 2]], new FixedSizeList(2, new Field('item', new Int32(), true))), [[1, 2]]],
    ['map as entries', col([new Map([['k', 1]]), null], new Map_(new Field('entries', new Struct([
      new Field('key', new Utf8(), false), new Field('value', new Int32(), true)]), false))),
    [[{ key: 'k', value: 1 }], null]],
  ];
  for (const [name, data, expected] of cases) {
    assert.deepEqual(await values(data), expected, name);
  }
});

test('decimal128 gives text with the point placed by the scale', async () => {
  const cases = [
    [2, [12345n, -12345n, 5n, -5n, 0n, null], ['123.45', '-123.45', '0.05', '-0.05', '0.00', null]],
    [0, [12345n, -42n], ['12345', '-42']],
    [-2, [123n, -123n, 0n], ['12300', '-12300', '0']],
    [5, [-170141183460469231731687303715884105728n], ['-1701411834604692317316873037158841.05728']],
  ];
  for (const [scale, unscaled, expected] of cases) {
    assert.deepEqual(await values(decimal(scale, unscaled)), expected, `scale ${scale}`);
  }
});

test('structs become objects with sorted keys, null structs null', async () => {
  const type = new Struct([new Field('b', new Int32(), true), new Field('a', new Utf8(), true)]);
  const got = await values(col([{ b: 1, a: 'x' }, null], type));
  assert.deepEqual(got, [{ a: 'x', b: 1 }, null]);
  assert.deepEqual(Object.keys(got[0]), ['a', 'b']);
});

test('row keys come in byte order; the later of two same-named columns wins', async () => {
  const names = ['b', 'a', '\u00e9', 'Z', '_', 'aa'];
  const got = await rows(names.map((name, i) => [name, col([i], new Int32())]));
  assert.deepEqual(Object.keys(got[0]), ['Z', '_', 'a', 'aa', 'b', '\u00e9']);
  const stream = renameField(ipcStream([['xx', col([1], new Int32())], ['x~', col(['later'], new Utf8())]]), 'x~', 'xx');
  const { chunks, error } = await query([stream]);
  assert.equal(error, undefined);
  assert.deepEqual(chunks, [{ xx: 'later' }]);
});

test('column names become plain own properties, never code or a prototype', async () => {
  const names = ['__proto__', 'constructor', '"]: 1 }); throw 1; ({ ["', 'hasOwnProperty'];
  const [row] = await rows(names.map((name, i) => [name, col([i], new Int32())]));
  assert.equal(Object.getPrototypeOf(row), Object.prototype);
  assert.deepEqual(Object.keys(row), [...names].sort());
  names.forEach((name, i) => assert.equal(Object.getOwnPropertyDescriptor(row, name)?.value, i, name));
});

test('a binary column fails the batch: no row of it arrives and the stream errors', async () => {
  const cases = [
    ['Binary', col([Uint8Array.of(1), null], new Binary())],
    ['FixedSizeBinary', col([Uint8Array.of(1, 2), null], new FixedSizeBinary(2))],
  ];
  for (const [typeName, blob] of cases) {
    const { chunks, error } = await query([ipcStream([['i', col([3, 4], new Int32())], ['blob', blob]])]);
    assert.deepEqual(chunks, [], typeName);
    assert.equal(error?.code, 'GenericFailure', typeName);
    assert.match(error.message, new RegExp(`Unsafe serializer cannot convert column \`blob\` of type ${typeName}`));
  }
});
