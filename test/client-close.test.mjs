import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix, readUntilError, sleep } from './support/query-helpers.mjs';

const { OmbrixDbClient } = ombrix;
let server;
before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

test('close() errors open query streams with "Client is closed" after the chunks they hold; the server sees the cancel', async () => {
  for (const serializer of ['library', 'raw']) {
    const db = await server.scenario(`close-${serializer}`, { batches: [[0, 2], [2, 2], [4, 2]], dripMs: 300 });
    const client = new OmbrixDbClient(server.url, undefined, serializer);
    const reader = client.query({ database: db, query: 'q' }).getReader();
    const first = await reader.read();
    assert.equal(first.done, false);
    await client.close();
    let error;
    for (let i = 0; i < 10 && error === undefined; i++) {
      try {
        if ((await reader.read()).done) break;
      } catch (e) {
        error = e;
      }
    }
    assert.equal(error?.code, 'GenericFailure', serializer);
    assert.equal(error.message, 'Client is closed');
    await server.waitFor('cancelled', db);
    assert.throws(() => client.query({ database: db, query: 'q' }), { code: 'GenericFailure', message: 'Client is closed' });
  }
});

test('a stream that ended before close() is left alone', async () => {
  const db = await server.scenario('close-ended', { batches: [[0, 3]] });
  const client = new OmbrixDbClient(server.url, undefined, 'library');
  const stream = client.query({ database: db, query: 'q' });
  await sleep(200);  // the whole answer has arrived
  await client.close();
  const { chunks, error } = await readUntilError(stream);
  assert.equal(error, undefined);
  assert.equal(chunks.length, 3);
});

test('a queryAsync that still waits for its headers when close() is called rejects "Client is closed" at once; its call is cancelled on the server', async () => {
  const db = await server.scenario('close-waiting', { batches: [[0, 2]], dripMs: 8000 });
  const client = new OmbrixDbClient(server.url);
  const pending = client.queryAsync({ database: db, query: 'q' });
  const rejected = pending.then(() => null, (e) => e);
  await server.waitFor('call', db);
  const cancelled = server.waitFor('cancelled', db, 2000);
  const closing = client.close();
  // Settled before the event loop's next turn: no answer from the server can have come.
  const nextTurn = new Promise((resolve) => setImmediate(resolve, 'next turn'));
  const e = await Promise.race([rejected, nextTurn]);
  assert.notEqual(e, 'next turn', 'rejected by close() itself, not at the server\'s answer');
  assert.equal(e.code, 'GenericFailure');
  assert.equal(e.message, 'Client is closed');
  await closing;
  await cancelled;  // long before the headers would have come
});

test('a closed client: write and queryAsync reject, query throws, its batch writers fail, close resolves again', async () => {
  const client = new OmbrixDbClient(server.url);
  await client.close();
  const closed = { code: 'GenericFailure', message: 'Client is closed' };
  // Closed comes before the arguments' own failures.
  for (const args of [[['m f=1'], 'db'], [42]]) await assert.rejects(client.write(...args), closed);
  for (const payload of [{ database: 'db', query: 'q' }, 42]) {
    assert.throws(() => client.query(payload), closed);
    await assert.rejects(client.queryAsync(payload), closed);
  }
  assert.equal(await client.close(), undefined);
  const writer = client.batchWriter('db');
  await writer.write('m f=1');
  await assert.rejects(writer.flush(), closed);
});
