// Column types that servers send but that no serializer converts fully: times whose width
// and unit disagree (Time32 in µs or ns, Time64 in s or ms) and 32- or 64-bit decimals.
// They must not cost the rest of the batch (Library), must keep their stored count
// (Unsafe times), and must travel unchanged (Raw).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Int32, Time, TimeUnit, tableFromIPC } from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix } from './support/query-helpers.mjs';
import { col, decimal, ipcStream, queryChunks, raw } from './support/serializer-tables.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const U = '<unsupported type>';
const refused = (type) => new RegExp(`^Unsafe serializer cannot convert column \`c\` of type ${type}$`);

// [name, column c, Library's c per row, Unsafe's c per row or the refusal, the stored values]
const cases = [
  ['time32 in µs', raw(new Time(TimeUnit.MICROSECOND, 32), [5, null], Int32Array), [U, U], [5, null], [5, 0]],
  ['time32 in ns', raw(new Time(TimeUnit.NANOSECOND, 32), [-3, 2147483647], Int32Array), [U, U], [-3, 2147483647],
    [-3, 2147483647]],
  ['time64 in s', raw(new Time(TimeUnit.SECOND, 64), [7n, null], BigInt64Array), [U, U], [7, null], [7n, 0n]],
  ['time64 in ms', raw(new Time(TimeUnit.MILLISECOND, 64), [86399999n, 9007199254740993n], BigInt64Array), [U, U],
    [86399999, 9007199254740993n], [86399999n, 9007199254740993n]],
  ['decimal32', decimal(2, [12345n, null], 32), [U, U], refused('Decimal32'), [12345, 0]],
  ['decimal64', decimal(2, [-12345n, 1n], 64), [U, U], refused('Decimal64'), [4294954951, 4294967295, 1, 0]],
];

const stream = (data) => ipcStream([['i', col([1, 2], new Int32())], ['c', data]]);

test('Library gives "<unsupported type>" in every row of such a column, the rest as usual', async () => {
  for (const [name, data, library] of cases) {
    const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'library', [stream(data)]);
    assert.equal(error, undefined, name);
    assert.deepEqual(chunks, [{ i: 1, c: library[0] }, { i: 2, c: library[1] }], name);
  }
});

test('Unsafe gives a time its stored count and fails a batch with such a decimal', async () => {
  for (const [name, data, , unsafe] of cases) {
    const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'unsafe', [stream(data)]);
    if (unsafe instanceof RegExp) {
      assert.deepEqual(chunks, [], name);
      assert.equal(error?.code, 'GenericFailure', name);
      assert.match(error.message, unsafe, name);
    } else {
      assert.equal(error, undefined, name);
      assert.deepEqual(chunks, [{ c: unsafe[0], i: 1 }, { c: unsafe[1], i: 2 }], name);
    }
  }
});

test('Raw passes such a column through with its type and stored values', async () => {
  for (const [name, data, , , stored] of cases) {
    const { chunks, error } = await queryChunks(server, OmbrixDbClient, 'raw', [stream(data)]);
    assert.equal(error, undefined, name);
    assert.equal(chunks.length, 1, name);
    const table = tableFromIPC(chunks[0]);
    const type = table.schema.fields[1].type;
    assert.equal(type.typeId, data.type.typeId, name);
    assert.equal(type.bitWidth, data.type.bitWidth, name);
    assert.equal(type.unit, data.type.unit, name);
    assert.equal(type.scale, data.type.scale, name);
    assert.deepEqual([...table.getChild('c').data[0].values], stored, name);
    assert.deepEqual([...table.getChild('i')].map(Number), [1, 2], name);
  }
});
