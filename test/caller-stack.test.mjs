import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useWriteServer } from './support/write-fixture.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');

const fixture = useWriteServer('stack');
let server;
let client;
before(async () => { ({ server, client } = await fixture.start()); });
const { freshDb } = fixture;

// Each caller awaits one call whose failure is made on the event loop, away
// from any call of the test's.
async function awaitsWrite(db) { await client.write(['a f=1'], db); }
async function awaitsRetriedWrite(db) { await client.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 0 } }); }
async function awaitsFlush(db) {
  const writer = client.batchWriter(db);
  await writer.write('a f=1');
  await writer.flush();
}
async function awaitsWriterWrite(db) {
  const writer = client.batchWriter(db, { batchLines: 1 });
  await writer.write('a f=1');
  await server.requestsFor(db);
  await new Promise((resolve) => setTimeout(resolve, 50));
  await writer.write('b f=2');
}
async function awaitsClose(db) {
  const c = new OmbrixDbClient(server.url);
  await c.batchWriter(db).write('a f=1');
  await c.close();
}

test('a rejection carries the stack of the function that awaited the call', async () => {
  for (const caller of [awaitsWrite, awaitsRetriedWrite, awaitsFlush, awaitsWriterWrite, awaitsClose]) {
    const db = freshDb();
    await server.rule(db, { status: 400 });
    await assert.rejects(caller(db), (e) => {
      assert.equal(e.message, 'Unknown', caller.name);
      assert.match(e.stack, /^Error: Unknown\n/);
      assert.match(e.stack, new RegExp(`at async ${caller.name} `), e.stack);
      return true;
    });
  }
});

test('an error that already has frames keeps them; an abort reason passes unchanged', async () => {
  const c = new OmbrixDbClient(server.url);
  await c.close();
  async function writesToClosed() { await c.write(['a f=1'], 'db'); }
  await assert.rejects(writesToClosed(), (e) => /writesToClosed/.test(e.stack));
  const reason = new Error('stop');
  const stack = reason.stack;
  await assert.rejects(client.write(['a f=1'], freshDb(), { gzip: false, signal: AbortSignal.abort(reason) }), (e) => e === reason && e.stack === stack);
});

test('a queryAsync the server refused, or one that close() ended, rejects with the stack of its awaiting function', async () => {
  const { FlightServer } = await import('./support/flight-server.mjs');
  const flight = await FlightServer.start();
  try {
    const refused = await flight.scenario('stack-refused', { trailersOnly: { code: 14, details: 'later' } });
    const slow = await flight.scenario('stack-slow', { batches: [[0, 1]], dripMs: 5000 });
    const c = new OmbrixDbClient(flight.url);
    async function awaitsRefusedQuery() { await c.queryAsync({ database: refused, query: 'q' }); }
    async function awaitsClosedQuery() { await c.queryAsync({ database: slow, query: 'q' }); }
    await assert.rejects(awaitsRefusedQuery(), (e) => e.grpcStatus === 'UNAVAILABLE' && /at async awaitsRefusedQuery /.test(e.stack));
    const closed = awaitsClosedQuery();
    await flight.waitFor('call', slow);
    await c.close();
    await assert.rejects(closed, (e) => {
      assert.equal(e.message, 'Client is closed');
      assert.match(e.stack, /at async awaitsClosedQuery /);
      assert.doesNotMatch(e.stack, /at .*close/, 'not the frames of close()');
      return true;
    });
  } finally {
    await flight.stop();
  }
});
