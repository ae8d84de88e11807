import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Dictionary, Int32, RecordBatchStreamWriter, Table, Utf8, makeData, makeVector, tableFromIPC, vectorFromArray,
} from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import {
  benchBatch, flightMessages, joinStream, messageKind, simpleBatch, splitStream, storedCompressed,
} from './support/flight-fixtures.mjs';
import { canonicalColumn } from './support/arrow-fixtures.mjs';
import { ombrix, readAll, readUntilError } from './support/query-helpers.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const EOS = Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]);

async function rawChunks(plan) {
  const db = await server.scenario(`raw-${JSON.stringify(plan)}`, plan);
  return readAll(new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }));
}

// Each chunk on its own: schema, dictionaries, one record batch, end marker.
function assertSelfContained(chunk, dictionaries = 0) {
  assert.ok(Buffer.isBuffer(chunk));
  assert.deepEqual(chunk.subarray(chunk.length - 8), EOS);
  assert.equal(splitStream(chunk).length, 2 + dictionaries);
}

test('three batches give three Buffers, each a whole IPC stream', async () => {
  const chunks = await rawChunks({ batches: [[0, 2], [2, 3], [5, 1]] });
  assert.equal(chunks.length, 3);
  const tables = chunks.map((chunk) => {
    assertSelfContained(chunk);
    return tableFromIPC(chunk);
  });
  assert.deepEqual(tables.map((t) => [...t.getChild('i')]), [[0, 1], [2, 3, 4], [5]]);
  assert.deepEqual([...tables[1].getChild('s')], ['row 2', 'row 3', 'row 4']);
  assert.deepEqual(tables[0].schema.fields.map((f) => f.name), ['i', 's']);
});

test('a batch without rows gives the schema, an empty batch and the end marker', async () => {
  const [chunk, ...rest] = await rawChunks({ batches: [[0, 0]] });
  assert.equal(rest.length, 0);
  assertSelfContained(chunk);
  const table = tableFromIPC(chunk);
  assert.equal(table.numRows, 0);
  assert.equal(table.batches.length, 1);
  assert.deepEqual(table.schema.fields.map((f) => f.name), ['i', 's']);
});

test('dictionary-encoded columns travel with their dictionaries', async () => {
  const chunks = await rawChunks({ bench: { batches: 2, rows: 20 } });
  assert.equal(chunks.length, 2);
  chunks.forEach((chunk) => assertSelfContained(chunk, 2));
  const table = tableFromIPC(chunks[1]);
  assert.equal(table.getChild('host').get(3), 'host-7');
  assert.equal(table.getChild('region').get(0), 'eu-west');
  assert.equal(table.getChild('time').data[0].values[0], 1700000000000020000n);
  assert.equal(table.getChild('count').get(19), 39n);
  assert.equal(table.getChild('ok').get(1), true);
  assert.equal(table.getChild('note').get(0), 'note 20');
});

// A one-column batch whose dictionary-encoded tags select from `dictionary`.
function taggedBatch(keys, dictionary) {
  const type = new Dictionary(new Utf8(), new Int32(), 0);
  const tag = makeVector(makeData({ type, length: keys.length, data: Int32Array.from(keys), dictionary }));
  return new Table({ tag }).batches[0];
}

// apache-arrow's stream writer: a dictionary that grows by chunks goes out as
// delta dictionary batches, a different one as a replacement.
const streamMessages = (batches) => splitStream(RecordBatchStreamWriter.writeAll(batches).toUint8Array(true));

const canonical = (table) => Object.fromEntries(table.schema.fields.map((f) => [f.name, canonicalColumn(table.getChild(f.name))]));

async function rawFromMessages(name, messages) {
  const db = await server.scenario(`raw-${name}`, { ipcStreams: [joinStream(messages).toString('base64')] });
  return new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' });
}

const xy = vectorFromArray(['x', 'y'], new Utf8());
const bench = [benchBatch(0, 20), benchBatch(20, 20)];
const resultCases = [
  // passedOn, per batch: the chunk carries the received batch message byte for byte
  { name: 'plain columns', batches: [simpleBatch(0, 2), simpleBatch(2, 3)], dictionaries: 0, passedOn: [true, true] },
  { name: 'dictionary columns', batches: bench, dictionaries: 2, passedOn: [true, true] },
  {
    name: 'replaced dictionary',
    batches: [taggedBatch([0, 1], xy), taggedBatch([2, 0], vectorFromArray(['p', 'q', 'r'], new Utf8()))],
    dictionaries: 1, passedOn: [true, true],
  },
  // encoded anew: batches after a delta dictionary, compressed ones
  {
    name: 'delta dictionary',
    batches: [taggedBatch([0, 1], xy), taggedBatch([2, 0, 1], xy.concat(vectorFromArray(['z'], new Utf8())))],
    dictionaries: 1, passedOn: [true, false], kinds: ['Schema', 'DictionaryBatch', 'RecordBatch', 'DictionaryBatch', 'RecordBatch'],
  },
  {
    name: 'compressed batches', batches: bench, dictionaries: 2, passedOn: [false, false],
    rewrite: (m) => (messageKind(m.header) === 'RecordBatch' ? storedCompressed(m) : m),
  },
  {
    name: 'compressed dictionaries', batches: bench, dictionaries: 2, passedOn: [false, false],
    rewrite: (m) => (messageKind(m.header) === 'DictionaryBatch' ? storedCompressed(m) : m),
  },
];

test('Raw chunks decode with apache-arrow to the batches the server sent', async () => {
  for (const c of resultCases) {
    let messages = c.batches === bench || c.name === 'plain columns' ? flightMessages(c.batches) : streamMessages(c.batches);
    if (c.kinds) assert.deepEqual(messages.map((m) => messageKind(m.header)), c.kinds, c.name);
    if (c.rewrite) messages = messages.map(c.rewrite);
    const chunks = await readAll(await rawFromMessages(c.name, messages));
    assert.equal(chunks.length, c.batches.length, c.name);
    const sent = messages.filter((m) => messageKind(m.header) === 'RecordBatch');
    chunks.forEach((chunk, k) => {
      assertSelfContained(chunk, c.dictionaries);
      assert.deepEqual(canonical(tableFromIPC(chunk)), canonical(new Table([c.batches[k]])), `${c.name}, batch ${k}`);
      const framed = splitStream(chunk).at(-1);
      const same = framed.header.subarray(0, sent[k].header.length).equals(sent[k].header) && framed.body.equals(sent[k].body);
      assert.equal(same, c.passedOn[k], `${c.name}, batch ${k}: received message passed on`);
    });
  }
});

test('a damaged message after good ones fails the stream after their chunks', async () => {
  const damaged = (m) => ({ header: m.header, body: Buffer.alloc(m.body.length, 0xff) });
  const good = flightMessages([...bench, benchBatch(40, 20)]);
  const third = good.findLastIndex((m) => messageKind(m.header) === 'RecordBatch');
  const replacement = streamMessages([taggedBatch([0], xy), taggedBatch([1], xy), taggedBatch([0], vectorFromArray(['p'], new Utf8()))]);
  const cases = [
    ['batch body', [...good.slice(0, third), damaged(good[third])]],
    ['batch body cut short', [...good.slice(0, third), { header: good[third].header, body: good[third].body.subarray(0, 64) }]],
    ['replacement dictionary body', [...replacement.slice(0, 4), damaged(replacement[4]), replacement[5]]],
  ];
  for (const [name, messages] of cases) {
    const { chunks, error } = await readUntilError(await rawFromMessages(`damaged ${name}`, messages));
    assert.equal(chunks.length, 2, name);
    assert.ok(error instanceof Error, name);
    assert.equal(error.code, 'GenericFailure');
    assert.match(error.message, /^Query response message could not be decoded: /, name);
  }
});
