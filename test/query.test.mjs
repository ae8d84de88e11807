import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import v8 from 'node:v8';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { tableFromIPC } from 'apache-arrow';
import { FlightServer } from './support/flight-server.mjs';
import { ombrix, readAll, readUntilError, settled, sleep } from './support/query-helpers.mjs';

const { OmbrixDbClient } = ombrix;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

const idsOf = (buffers) => buffers.flatMap((b) => [...tableFromIPC(b).getChild('i')]);

test('the ticket is compact JSON with sorted members and the exact escaping', async () => {
  const cases = [
    [{ database: 'db1', query: 'SELECT 1' }, '{"database":"db1","query_type":"sql","sql_query":"SELECT 1"}'],
    [{ database: 'db1', query: 'q', type: 'sql' }, '{"database":"db1","query_type":"sql","sql_query":"q"}'],
    [{ database: 'db1', query: 'q', type: 'ombrixql' }, '{"database":"db1","query_type":"ombrixQl","sql_query":"q"}'],
    [{ database: 'db1', query: 'q', type: 'flight_sql' }, '{"database":"db1","query_type":"flightSql","sql_query":"q"}'],
    [{ database: 'db1', query: 'q', params: {} }, '{"database":"db1","params":{},"query_type":"sql","sql_query":"q"}'],
    [{ database: 'db1', query: 'q', params: { b: '2', a: '1', B: '3', skipped: undefined } },
      '{"database":"db1","params":{"B":"3","a":"1","b":"2"},"query_type":"sql","sql_query":"q"}'],
    [{ database: '', query: '', unknown: 1 }, '{"database":"","query_type":"sql","sql_query":""}'],
    [{ database: 'd', query: 'a"b\\c\td\ne\u00e9/\u007f' },
      '{"database":"d","query_type":"sql","sql_query":"a\\"b\\\\c\\td\\ne\u00e9/\u007f"}'],
    [{ database: 'd', query: '\b\f\r\u0000\u0001\u001f' },
      '{"database":"d","query_type":"sql","sql_query":"\\b\\f\\r\\u0000\\u0001\\u001f"}'],
    [{ database: 'd', query: 'q', params: { 'k"\n': 'v\\' } },
      '{"database":"d","params":{"k\\"\\n":"v\\\\"},"query_type":"sql","sql_query":"q"}'],
  ];
  const client = new OmbrixDbClient(server.url, undefined, 'raw');
  const before = server.events.filter((m) => m.type === 'call').length;
  for (const [payload] of cases) assert.deepEqual(await readAll(client.query(payload)), []);
  await settled(() => server.events.filter((m) => m.type === 'call').length);
  const tickets = server.events.filter((m) => m.type === 'call').slice(before).map((m) => m.ticket);
  assert.deepEqual(tickets, cases.map(([, ticket]) => ticket));
  for (const ticket of tickets) JSON.parse(ticket);
});

test('payload conversion failures are thrown and nothing is sent', async () => {
  const enumText = 'Failed to convert napi value into enum `QueryType`. ';
  const cases = [
    [undefined, 'ObjectExpected', /^Failed to get property with field `database` on QueryPayload\.database$/],
    [null, 'ObjectExpected', /^Failed to get property with field `database` on QueryPayload\.database$/],
    [{ query: 'q' }, 'InvalidArg', /^Missing field `database`$/],
    [{ database: 'd' }, 'InvalidArg', /^Missing field `query`$/],
    [{ database: 1, query: 'q' }, 'StringExpected', / on QueryPayload\.database$/],
    [{ database: 'd', query: null }, 'StringExpected', / on QueryPayload\.query$/],
    [{ database: 'd', query: 'q', type: 'SQL' }, 'InvalidArg',
      /^value `SQL` does not match any variant of enum `QueryType` on QueryPayload\.type$/],
    [{ database: 'd', query: 'q', type: 'Sql' }, 'InvalidArg',
      /^value `Sql` does not match any variant of enum `QueryType` on QueryPayload\.type$/],
    [{ database: 'd', query: 'q', type: null }, 'StringExpected',
      new RegExp(`^${enumText.replace(/[.`]/g, '\\$&')}StringExpected, .* on QueryPayload\\.type$`)],
    [{ database: 'd', query: 'q', params: null }, 'ObjectExpected', / on QueryPayload\.params$/],
    [{ database: 'd', query: 'q', params: 'a=1' }, 'ObjectExpected', / on QueryPayload\.params$/],
    [{ database: 'd', query: 'q', params: { a: 1 } }, 'StringExpected', / on QueryPayload\.params$/],
    [{ database: 'd', query: 'q', params: { a: true } }, 'StringExpected', / on QueryPayload\.params$/],
  ];
  const client = new OmbrixDbClient(server.url);
  const calls = server.events.filter((m) => m.type === 'call').length;
  for (const [payload, code, message] of cases) {
    assert.throws(() => client.query(payload), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.code, code, e.message);
      assert.match(e.message, message);
      return true;
    }, JSON.stringify(payload));
  }
  assert.throws(() => client.query(), { code: 'ObjectExpected' });
  await sleep(200);
  assert.equal(server.events.filter((m) => m.type === 'call').length, calls);
});

test('query on a foreign this is refused before anything is sent', () => {
  assert.throws(() => OmbrixDbClient.prototype.query.call({}, { database: 'd', query: 'q' }), {
    code: 'InvalidArg',
    message: 'Failed to unwrap exclusive reference of `OmbrixDBClient` type from napi value',
  });
});

test('a DoGet refused before the response throws GenericFailure with the server text', async () => {
  const db = await server.scenario('refused', { trailersOnly: { code: 16, details: 'bad token' } });
  const client = new OmbrixDbClient(server.url, 'tok', 'raw');
  assert.throws(() => client.query({ database: db, query: 'q' }), {
    code: 'GenericFailure', message: 'DoGet failed: UNAUTHENTICATED: bad token', grpcCode: 16, grpcStatus: 'UNAUTHENTICATED',
  });
  const unavailable = await server.scenario('unavailable', { trailersOnly: { code: 14, details: 'later' } });
  await assert.rejects(client.queryAsync({ database: unavailable, query: 'q' }), {
    code: 'GenericFailure', message: 'DoGet failed: UNAVAILABLE: later', grpcCode: 14, grpcStatus: 'UNAVAILABLE',
  });
  // No headers in time: the client ended the call.
  const slow = await server.scenario('no-headers', { batches: [[0, 1]], dripMs: 2000 });
  await assert.rejects(client.queryAsync({ database: slow, query: 'q' }, { responseTimeoutMs: 100 }), {
    grpcCode: 4, grpcStatus: 'DEADLINE_EXCEEDED',
  });
});

test('a DoGet on a server that went away throws GenericFailure with the transport text', async () => {
  const gone = await FlightServer.start();
  const client = new OmbrixDbClient(gone.url, undefined, 'raw');
  await gone.stop();
  assert.throws(() => client.query({ database: 'd', query: 'q' }), (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.match(e.message, /^DoGet failed: UNAVAILABLE: /);
    return true;
  });
});

test('authorization metadata is "Bearer <token>" only when a token was given', async () => {
  const db = await server.scenario('auth', {});
  await readAll(new OmbrixDbClient(server.url, 'secret-token', 'raw').query({ database: db, query: 'q' }));
  await readAll(new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }));
  await settled(() => server.calls(db).length);
  const [withToken, without] = server.calls(db);
  assert.equal(withToken.metadata.authorization, 'Bearer secret-token');
  assert.equal('authorization' in without.metadata, false);
});

test('empty results end the stream without chunks', async () => {
  const client = new OmbrixDbClient(server.url, undefined, 'raw');
  for (const plan of [{ noMessages: true }, { batches: [] }, { batches: [[0, 3]], schemaOnly: true }]) {
    const db = await server.scenario(`empty-${JSON.stringify(plan)}`, plan);
    assert.deepEqual(await readAll(client.query({ database: db, query: 'q' })), [], JSON.stringify(plan));
  }
});

test('batches arrive in order, with a message without IPC header skipped', async () => {
  const db = await server.scenario('ordered', {
    batches: [[0, 3], [3, 4], [7, 1], [8, 5]], headerless: 2, dripMs: 5,
  });
  const chunks = await readAll(new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }));
  assert.equal(chunks.length, 4);
  assert.deepEqual(idsOf(chunks), Array.from({ length: 13 }, (_, k) => k));
});

test('250 rows read slowly with Library arrive in order, one row per chunk', async () => {
  const db = await server.scenario('rows-250', { batches: Array.from({ length: 10 }, (_, k) => [k * 25, 25]) });
  const stream = new OmbrixDbClient(server.url, undefined, 'library').query({ database: db, query: 'q' });
  const rows = [];
  for await (const row of stream) {
    rows.push(row);
    if (rows.length % 10 === 0) await sleep(10);
  }
  assert.equal(rows.length, 250);
  rows.forEach((row, k) => assert.deepEqual({ ...row }, { i: k, s: `row ${k}` }));
});

test("the default serializer gives one object per row", async () => {
  const db = await server.scenario('rows-default', { batches: [[0, 2], [2, 1]] });
  const rows = await readAll(new OmbrixDbClient(server.url).query({ database: db, query: 'q' }));
  assert.deepEqual(rows.map((r) => ({ ...r })), [{ i: 0, s: 'row 0' }, { i: 1, s: 'row 1' }, { i: 2, s: 'row 2' }]);
});

test('failures after the response started deliver the earlier chunks, then error the stream', async () => {
  // The gRPC status, when the call ended with one; a message that does not
  // decode is ours to refuse.
  const cases = [
    [{ batches: [[0, 2], [2, 2]], failAfter: { code: 13, details: 'disk on fire' } }, 2,
      /^Query response failed: INTERNAL: disk on fire$/, [13, 'INTERNAL']],
    [{ batches: [[0, 2], [2, 2], [4, 2]], corrupt: 3 }, 2, /^Query response message could not be decoded: /, []],
    [{ batches: [[0, 2], [2, 2]], oversized: true }, 2,
      /^Query response failed: RESOURCE_EXHAUSTED: Received message larger than max/, [8, 'RESOURCE_EXHAUSTED']],
  ];
  for (const serializer of ['raw', 'library', 'unsafe']) {
    const client = new OmbrixDbClient(server.url, undefined, serializer);
    // Row chunks are the rows of the batches before the failure.
    const ids = serializer === 'raw' ? idsOf : (rows) => rows.map((row) => row.i);
    for (const [plan, batches, message, [grpcCode, grpcStatus]] of cases) {
      const name = `${serializer} ${JSON.stringify(plan)}`;
      const db = await server.scenario(`late-failure-${JSON.stringify(plan)}`, plan);
      const { chunks, error } = await readUntilError(client.query({ database: db, query: 'q' }));
      assert.deepEqual(ids(chunks), Array.from({ length: batches * 2 }, (_, k) => k), name);
      assert.ok(error instanceof Error, name);
      assert.equal(error.code, 'GenericFailure');
      assert.match(error.message, message);
      assert.equal(error.grpcCode, grpcCode, name);
      assert.equal(error.grpcStatus, grpcStatus, name);
    }
  }
});

// 400 batches of about 100 kB: far more than the client's read-ahead and
// channel (bounded in bytes), the HTTP/2 windows and the sockets hold together.
const bigResult = { batches: Array.from({ length: 400 }, (_, k) => [k * 100, 100]), padRows: 1000 };

test('a paused reader holds the server back; reading again resumes it', async () => {
  const db = await server.scenario('backpressure', bigResult);
  const stream = new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' });
  const reader = stream.getReader();
  const first = await reader.read();
  assert.equal(first.done, false);
  const stalled = await settled(() => server.sent(db));
  const total = 401;  // schema + batches
  assert.ok(stalled < total, `server sent ${stalled} of ${total} messages while the reader paused`);
  let count = 1;
  for (;;) {
    const { done } = await reader.read();
    if (done) break;
    count += 1;
  }
  assert.equal(count, 400);
  // The server counts a message once its write returned, which may come
  // after the client has read it.
  await server.waitFor('finished', db);
  assert.equal(server.sent(db), total);
});

test('many one-row batches all arrive, in order, with every serializer', async () => {
  const count = 20000;
  const db = await server.scenario('one-row-batches', { batches: Array.from({ length: count }, (_, k) => [k, 1]) });
  for (const serializer of ['library', 'unsafe']) {
    const rows = await readAll(new OmbrixDbClient(server.url, undefined, serializer).query({ database: db, query: 'q' }));
    assert.equal(rows.length, count, serializer);
    const wrong = rows.findIndex((row, k) => row.i !== k || row.s !== `row ${k}`);
    assert.equal(wrong, -1, `${serializer}: row ${wrong} is ${JSON.stringify(rows[wrong])}`);
  }
  const chunks = await readAll(new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }));
  assert.equal(chunks.length, count);
  assert.deepEqual([chunks[0], chunks[count - 1]].map((c) => [...tableFromIPC(c).getChild('i')]), [[0], [count - 1]]);
});

test('cancelling the stream cancels the call on the server', async () => {
  for (const how of ['cancel', 'break']) {
    const db = await server.scenario(`cancel-${how}`, bigResult);
    const stream = new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' });
    if (how === 'cancel') {
      const reader = stream.getReader();
      await reader.read();
      await reader.cancel();
    } else {
      for await (const chunk of stream) { assert.ok(chunk); break; }
    }
    await server.waitFor('cancelled', db);
    assert.ok(server.sent(db) < 401);
  }
});

test('cancelling while a read waits for the server ends that read', async () => {
  const db = await server.scenario('cancel-waiting', { batches: [[0, 1], [1, 1]], dripMs: 400 });
  const reader = new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }).getReader();
  const waiting = reader.read();
  await sleep(100);
  await reader.cancel();
  assert.deepEqual(await waiting, { done: true, value: undefined });
  await server.waitFor('cancelled', db);
});

test('a stream dropped unread is cancelled when it is garbage-collected', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const db = await server.scenario('dropped', bigResult);
  (() => { new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }); })();
  const cancelled = server.waitFor('cancelled', db, 15000);
  let seen = false;
  cancelled.then(() => { seen = true; });
  for (let i = 0; i < 100 && !seen; ++i) {
    gc();
    await sleep(50);
  }
  await cancelled;
});

test('a slow server: each pull waits for the next batch', async () => {
  const db = await server.scenario('drip', { batches: [[0, 1], [1, 1], [2, 1]], dripMs: 150 });
  const chunks = await readAll(new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }));
  assert.deepEqual(idsOf(chunks), [0, 1, 2]);
});

test('without a global ReadableStream, query throws after the call was made and cancels it', async () => {
  const db = await server.scenario('no-stream', bigResult);
  const saved = globalThis.ReadableStream;
  delete globalThis.ReadableStream;
  try {
    assert.throws(() => new OmbrixDbClient(server.url, undefined, 'raw').query({ database: db, query: 'q' }), {
      code: 'GenericFailure', message: 'ReadableStream is not supported in this Node.js version',
    });
  } finally {
    globalThis.ReadableStream = saved;
  }
  await server.waitFor('call', db);
  await server.waitFor('cancelled', db);
});

test('workers that loaded the module alone end mid-stream without harm to the process', async () => {
  const db = await server.scenario('worker-end', { ...bigResult, dripMs: 2 });
  const index = fileURLToPath(new URL('../index.js', import.meta.url));
  // In a process of its own: only the workers load the module there.
  const script = `
    const { Worker } = require('node:worker_threads');
    (async () => {
      for (const serializer of ['library', 'unsafe', 'raw']) {
        const worker = new Worker(\`
          const { parentPort } = require('node:worker_threads');
          const { OmbrixDbClient } = require(\${JSON.stringify(${JSON.stringify(index)})});
          const stream = new OmbrixDbClient('${server.url}', undefined, '\${serializer}').query({ database: '${db}', query: 'q' });
          (async () => { for await (const chunk of stream) { parentPort.postMessage('reading'); } })();
        \`, { eval: true });
        await new Promise((r) => worker.once('message', r));
        await worker.terminate();
      }
      await new Promise((r) => setTimeout(r, 300));
      console.log('survived');
    })();`;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'], timeout: 30000 });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const [code, signal] = await new Promise((r) => child.once('exit', (c, s) => r([c, s])));
  assert.deepEqual([code, signal, out.trim()], [0, null, 'survived']);
  await settled(() => server.events.filter((m) => m.type === 'cancelled' && m.database === db).length);
  assert.equal(server.events.filter((m) => m.type === 'cancelled' && m.database === db).length, 3);
});
