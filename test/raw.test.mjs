import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tableFromIPC } from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { splitStream } from './support/flight-fixtures.mjs';
import { ombrix, readAll } from './support/query-helpers.mjs';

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
