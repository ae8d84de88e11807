// signal in the query options: an aborted signal ends the query at every
// stage with signal.reason, and the server sees the call cancelled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { getEventListeners } from 'node:events';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix, readAll, sleep } from './support/query-helpers.mjs';

const { OmbrixDbClient } = ombrix;
let server;
let client;

before(async () => {
  server = await FlightServer.start();
  client = new OmbrixDbClient(server.url, undefined, 'library');
});
after(async () => {
  await client?.close();
  await server?.stop();
});

const payloadOf = (database) => ({ database, query: 'q' });
const callsTo = (db) => server.calls(db).length;
const listening = (signal) => getEventListeners(signal, 'abort').length;
// Many batches, one every `dripMs`: the stream is still open while the test acts.
const slowResult = { batches: Array.from({ length: 40 }, (_, k) => [k * 2, 2]), dripMs: 100 };

test('an aborted signal makes query throw and queryAsync reject with its reason; nothing is sent', async () => {
  const db = await server.scenario('abort-before', slowResult);
  const reason = new Error('stopped by the caller');
  const signals = [AbortSignal.abort(reason), AbortSignal.abort()];
  for (const signal of signals) {
    assert.throws(() => client.query(payloadOf(db), { signal }), (e) => e === signal.reason);
    await assert.rejects(client.queryAsync(payloadOf(db), { signal, chunk: 'batch' }), (e) => e === signal.reason);
  }
  assert.equal(signals[1].reason.name, 'AbortError');
  await sleep(100);
  assert.equal(callsTo(db), 0);
});

test('aborting while queryAsync waits for the headers rejects at once and cancels the call', async () => {
  const db = await server.scenario('abort-headers', { batches: [[0, 2]], dripMs: 5000 });
  const controller = new AbortController();
  const reason = new Error('no longer needed');
  const pending = client.queryAsync(payloadOf(db), { signal: controller.signal });
  await server.waitFor('call', db);
  controller.abort(reason);
  await assert.rejects(pending, (e) => e === reason);
  assert.equal(server.sent(db), 0, 'rejected before the headers came');
  await server.waitFor('cancelled', db, 2000);  // not only once the headers come, 5 s on
  // The server reports a send before a cancellation that follows it.
  assert.equal(server.sent(db), 0, 'cancelled before the headers came');
  assert.equal(listening(controller.signal), 0);
});

test('aborting during the stream errors it with the reason after the chunks delivered, and cancels the call', async () => {
  const opens = [
    ['query rows', (db, signal) => client.query(payloadOf(db), { signal })],
    ['queryAsync rows', (db, signal) => client.queryAsync(payloadOf(db), { signal })],
    ['query arrays', (db, signal) => client.query(payloadOf(db), { signal, chunk: 'batch' })],
  ];
  for (const [name, open] of opens) {
    const db = await server.scenario(`abort-stream-${name}`, slowResult);
    const controller = new AbortController();
    const reason = new Error(name);
    const reader = (await open(db, controller.signal)).getReader();
    const first = await reader.read();
    assert.equal(first.done, false, name);
    // One read waits for the server's next batch when the signal fires.
    const waiting = (async () => { for (;;) if ((await reader.read()).done) return 'ended'; })();
    await sleep(150);
    controller.abort(reason);
    await assert.rejects(waiting, (e) => e === reason, name);
    await assert.rejects(reader.read(), (e) => e === reason, name);
    await server.waitFor('cancelled', db);
    assert.equal(listening(controller.signal), 0, name);
  }
});

test('aborting after the end changes nothing; an ended or cancelled stream stops listening', async () => {
  const db = await server.scenario('abort-after', { batches: [[0, 3]] });
  const controller = new AbortController();
  const stream = client.query(payloadOf(db), { signal: controller.signal });
  assert.equal(listening(controller.signal), 1);
  assert.equal((await readAll(stream)).length, 3);
  assert.equal(listening(controller.signal), 0);
  controller.abort();
  assert.deepEqual(await stream.getReader().read(), { done: true, value: undefined });

  const shared = new AbortController();
  for (let i = 0; i < 3; i++) await client.query(payloadOf(db), { signal: shared.signal }).cancel();
  // An empty result may end before queryAsync hands its stream over.
  for (let i = 0; i < 3; i++) await readAll(await client.queryAsync(payloadOf('abort-empty'), { signal: shared.signal }));
  assert.equal(listening(shared.signal), 0);
});

test('a signal that is not an AbortSignal is refused before anything is sent', async () => {
  const db = await server.scenario('abort-invalid', slowResult);
  const refused = { code: 'InvalidArg', message: 'Expected an AbortSignal on QueryOptions.signal' };
  for (const signal of [true, 'abort', { aborted: false }]) {
    assert.throws(() => client.query(payloadOf(db), { signal }), refused);
    await assert.rejects(client.queryAsync(payloadOf(db), { signal }), refused);
  }
  assert.equal(callsTo(db), 0);
  // null and undefined mean no signal.
  assert.equal((await readAll(client.query(payloadOf('abort-none'), { signal: null }))).length, 0);
});
