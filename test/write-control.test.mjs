import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { TestServer } from './support/http-server.mjs';
import { useWriteServer } from './support/write-fixture.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const { retryAfterMs, retryDelay } = require('../lib/retry.js');

const fixture = useWriteServer('db');
let server;
let client;
before(async () => { ({ server, client } = await fixture.start()); });
const { freshDb } = fixture;
const sent = (db) => server.requests.filter((r) => r.database === db).length;
// A later request proves that earlier ones would have arrived by now.
async function settleServer() {
  const db = freshDb('marker');
  await client.write(['m f=1'], db);
  await server.requestsFor(db);
}

test('headers that frame the request are refused in any letter case, and nothing is sent', async () => {
  const cases = [
    [{ 'Content-Length': '0' }, false, 'Content-Length'],
    [{ 'transfer-encoding': 'chunked' }, false, 'Transfer-Encoding'],
    [{ HOST: 'elsewhere' }, false, 'Host'],
    [{ connection: 'close' }, false, 'Connection'],
    [{ Expect: '100-continue' }, false, 'Expect'],
    [{ 'content-encoding': 'br' }, true, 'Content-Encoding'],
  ];
  const db = freshDb('never');
  for (const [headers, gzip, framing] of cases) {
    const [name] = Object.keys(headers);
    await assert.rejects(client.write(['a f=1'], db, { gzip, headers }), (e) => {
      assert.equal(e.code, 'GenericFailure');
      assert.equal(e.message, `Header \`${name}\` in WriteOptions.headers is not allowed: the client sets ${framing} itself`);
      return true;
    });
  }
  // Without compression the caller may say how the body is encoded.
  const own = freshDb();
  await client.write(['a f=1'], own, { gzip: false, headers: { 'Content-Encoding': 'identity' } });
  assert.equal((await server.requestsFor(own))[0].headers['content-encoding'], 'identity');
  await settleServer();
  assert.equal(sent(db), 0);
});

test('503 with Retry-After: 1 twice, then 204: three requests and one success', async () => {
  const db = freshDb();
  const busy = { status: 503, headers: { 'retry-after': '1' } };
  await server.rule(db, [busy, busy, { status: 204 }]);
  const started = Date.now();
  assert.equal(await client.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 3, initialDelayMs: 1 } }), undefined);
  const waited = Date.now() - started;
  assert.equal((await server.requestsFor(db, 3)).length, 3);
  assert.ok(waited >= 1900, `Retry-After was honoured: ${waited} ms`);
  await settleServer();
  assert.equal(sent(db), 3);
});

test('retries end after maxRetries with the last attempt\'s error, its cause and the attempt count', async () => {
  const db = freshDb();
  await server.rule(db, [{ status: 429, body: 'slow down' }, { status: 503, body: 'still busy' }]);
  await assert.rejects(client.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 2, initialDelayMs: 5 } }), (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, 'Unknown');
    assert.equal(e.cause.message, 'The server answered with HTTP status 503: still busy');
    assert.equal(e.attempts, 3);
    return true;
  });
  // The server reports its requests a moment after answering them.
  assert.equal((await server.requestsFor(db, 3)).length, 3);
  await settleServer();
  assert.equal(sent(db), 3);
});

test('only 429, 503 and a failure before sending are retried', async () => {
  const cases = [
    [{ status: 500 }, 'GenericFailure'], [{ status: 401 }, 'GenericFailure'],
    [{ action: 'close' }, 'Cancelled'], [{ action: 'reset' }, 'Cancelled'],
  ];
  for (const [rule, code] of cases) {
    const db = freshDb();
    await server.rule(db, rule);
    await assert.rejects(client.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 3, initialDelayMs: 1 } }), (e) => {
      assert.equal(e.code, code, JSON.stringify(rule));
      // The server may have read the body: it is not sent again.
      assert.equal(e.attempts, 1, JSON.stringify(rule));
      return true;
    });
  }
});

test('a refused connection is retried; the error says so and how often it was tried', async () => {
  const gone = await TestServer.start();
  const c = new OmbrixDbClient(gone.url);
  await gone.stop();
  await assert.rejects(c.write(['a f=1'], 'db', { gzip: true, retry: { maxRetries: 2, initialDelayMs: 1 } }), (e) => {
    assert.equal(e.code, 'Cancelled');
    assert.equal(e.message, '');
    assert.match(e.cause.message, /Couldn't connect to server|Connection refused/);
    assert.equal(e.attempts, 3);
    return true;
  });
});

test('without retry nothing changes: one request, no attempt count', async () => {
  const db = freshDb();
  await server.rule(db, { status: 503, headers: { 'retry-after': '0' } });
  await assert.rejects(client.write(['a f=1'], db), (e) => e.message === 'Unknown' && !('attempts' in e));
  await settleServer();
  assert.equal(sent(db), 1);
});

test('Retry-After in seconds or as an HTTP date, capped; otherwise exponential with jitter', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  const cases = [
    ['0', 0], ['3', 3000], ['Thu, 01 Jan 2026 00:00:05 GMT', 5000], ['Wed, 31 Dec 2025 23:59:00 GMT', 0],
    ['soon', undefined], ['1.5', undefined], [undefined, undefined],
  ];
  for (const [text, ms] of cases) assert.equal(retryAfterMs(text, now), ms, String(text));
  const policy = { maxRetries: 9, initialDelayMs: 100, maxDelayMs: 1000 };
  assert.equal(retryDelay(policy, 1, '60'), 1000, 'capped by maxDelayMs');
  assert.equal(retryDelay({ ...policy, maxDelayMs: 2 ** 31 - 1 }, 1, '2200000'), 2 ** 31 - 1, 'within what a timer can wait');
  for (const [retry, full] of [[1, 100], [2, 200], [3, 400], [5, 1000], [60, 1000]]) {
    for (let i = 0; i < 20; i++) {
      const d = retryDelay(policy, retry);
      assert.ok(d >= full / 2 && d <= full, `retry ${retry}: ${d}`);
    }
  }
});

test('retry options are checked before anything is sent', () => {
  const cases = [
    [null, 'ObjectExpected', 'Expected an object on WriteOptions.retry'],
    [{}, 'InvalidArg', 'Missing field `maxRetries` on WriteOptions.retry'],
    [{ maxRetries: -1 }, 'InvalidArg', '`maxRetries` must be a whole number of 0 or more on WriteOptions.retry'],
    [{ maxRetries: 1, initialDelayMs: 'x' }, 'InvalidArg', 'expected a whole number of milliseconds from 0 to 2147483647 on WriteOptions.retry.initialDelayMs'],
    // A timer cannot wait longer: it would fire at once.
    [{ maxRetries: 1, initialDelayMs: 2 ** 32 }, 'InvalidArg', 'expected a whole number of milliseconds from 0 to 2147483647 on WriteOptions.retry.initialDelayMs'],
    [{ maxRetries: 1, maxDelayMs: 2 ** 31 }, 'InvalidArg', 'expected a whole number of milliseconds from 0 to 2147483647 on WriteOptions.retry.maxDelayMs'],
    [{ maxRetries: 1, maxDelayMs: 1.5 }, 'InvalidArg', 'expected a whole number of milliseconds from 0 to 2147483647 on WriteOptions.retry.maxDelayMs'],
  ];
  for (const [retry, code, message] of cases) {
    assert.throws(() => client.write(['a'], 'never', { gzip: false, retry }), { code, message });
  }
  assert.throws(() => client.write(['a'], 'never', { gzip: false, signal: {} }),
    { code: 'InvalidArg', message: 'Expected an AbortSignal on WriteOptions.signal' });
});

test('an already-aborted signal sends nothing and rejects with its reason', async () => {
  const db = freshDb('never');
  const reason = new Error('changed my mind');
  await assert.rejects(client.write(['a f=1'], db, { gzip: false, signal: AbortSignal.abort(reason) }), (e) => e === reason);
  await assert.rejects(client.write(['a f=1'], db, { gzip: true, signal: AbortSignal.abort() }), { name: 'AbortError' });
  // Conversion still comes first.
  assert.throws(() => client.write([1], db, { gzip: false, signal: AbortSignal.abort() }), { code: 'StringExpected' });
  await settleServer();
  assert.equal(sent(db), 0);
});

test('aborting during the write cancels the transfer and rejects with the reason', async () => {
  const db = freshDb();
  await server.rule(db, { status: 204, delayMs: 10000 });
  const controller = new AbortController();
  const started = Date.now();
  const write = client.write(['a f=1'], db, { gzip: false, signal: controller.signal });
  await server.requestsFor(db);
  controller.abort(new Error('stop'));
  await assert.rejects(write, { message: 'stop' });
  assert.ok(Date.now() - started < 5000, 'the answer was not awaited');
  await client.write(['a f=1'], freshDb());  // the client goes on working
});

test('aborting while a retry waits ends the wait; a signal that never fires leaves the write alone', async () => {
  const db = freshDb();
  await server.rule(db, { status: 503, headers: { 'retry-after': '20' } });
  const controller = new AbortController();
  const write = client.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 5 }, signal: controller.signal });
  await server.requestsFor(db);
  setTimeout(() => controller.abort('late'), 50);
  await assert.rejects(write, (e) => e === 'late');
  assert.equal(sent(db), 1);
  const idle = new AbortController();
  await client.write(['a f=1'], freshDb(), { gzip: false, signal: idle.signal });
});

test('close(): writes in flight settle first; then write rejects and query throws "Client is closed"', async () => {
  const c = new OmbrixDbClient(server.url);
  const db = freshDb();
  await server.rule(db, { status: 204, delayMs: 300 });
  const order = [];
  const writes = [
    c.write(['a f=1'], db).then(() => order.push('plain')),
    c.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 1 } }).then(() => order.push('retrying')),
  ];
  const closed = c.close().then(() => order.push('closed'));
  await assert.rejects(c.write(['a f=1'], db), { code: 'GenericFailure', message: 'Client is closed' });
  await Promise.all([...writes, closed]);
  assert.deepEqual(order.slice(-1), ['closed']);
  assert.equal(order.length, 3);
  assert.throws(() => c.query({ database: 'db', query: 'select 1' }), { code: 'GenericFailure', message: 'Client is closed' });
  await c.close();  // twice is harmless
  await assert.rejects(c.write(['a f=1'], db, { gzip: false, retry: { maxRetries: 1 } }), { message: 'Client is closed' });
  assert.equal((await server.requestsFor(db, 2)).length, 2);
});
