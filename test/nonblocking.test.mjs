// connect() and queryAsync() leave the event loop running while they wait,
// and the three time limits end waits on servers that never answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import grpc from '@grpc/grpc-js';
import loader from '@grpc/proto-loader';
import { TestServer } from './support/http-server.mjs';
import { privateCa } from './support/tls.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');
const PROTO = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'flight', 'flight.proto');

// In this process on purpose: a call that held the event loop would starve
// these servers as well as the ticker.
let silent; // accepts TCP and never speaks
let flight; // DoGet answers by database: "late" sends headers after 2 s, "never" never does
const held = new Set();

before(async () => {
  silent = net.createServer((socket) => { held.add(socket); socket.on('error', () => {}); });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const definition = loader.loadSync(PROTO, { keepCase: true });
  flight = new grpc.Server();
  flight.addService(definition['arrow.flight.protocol.FlightService'], {
    DoGet(call) {
      const { database } = JSON.parse(call.request.ticket.toString());
      held.add(call);
      if (database === 'late') {
        setTimeout(() => { call.sendMetadata(new grpc.Metadata()); call.end(); }, 2000);
      } else if (database !== 'never') {
        call.end();
      }
    },
  });
  const port = await new Promise((resolve, reject) => {
    flight.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, p) => (err ? reject(err) : resolve(p)));
  });
  flight.url = `http://127.0.0.1:${port}`;
});

after(() => {
  for (const s of held) s.destroy?.();
  silent.close();
  flight.forceShutdown();
});

const silentUrl = () => `http://127.0.0.1:${silent.address().port}`;

// Runs `work` beside a 10 ms ticker; gives its outcome, the ticks and the
// worst event-loop delay in ms.
async function ticking(work) {
  const histogram = monitorEventLoopDelay({ resolution: 5 });
  let ticks = 0;
  const ticker = setInterval(() => { ticks += 1; }, 10);
  histogram.enable();
  try {
    const outcome = await work().then((value) => ({ value }), (error) => ({ error }));
    return { ...outcome, ticks, worstMs: histogram.max / 1e6 };
  } finally {
    histogram.disable();
    clearInterval(ticker);
  }
}

async function drain(stream) {
  const out = [];
  for await (const chunk of stream) out.push(chunk);
  return out;
}

test('connect() to a server that never completes the handshake leaves the event loop ticking until its time limit', async (t) => {
  const run = await ticking(() => OmbrixDbClient.connect(silentUrl(), null, null, { connectTimeoutMs: 1000 }));
  t.diagnostic(`worst event-loop delay ${run.worstMs.toFixed(1)} ms over ${run.ticks} ticks`);
  assert.equal(run.error?.code, 'GenericFailure');
  assert.match(run.error.message, /^error connecting: 127\.0\.0\.1:\d+ did not become ready within 1 s$/);
  // A thread held for the whole second would let the ticker run about once.
  assert.ok(run.ticks >= 20, `the ticker ran ${run.ticks} times`);
});

test('queryAsync() on a server that sends its headers after 2 s leaves the event loop ticking', async (t) => {
  const client = await OmbrixDbClient.connect(flight.url);
  const run = await ticking(() => client.queryAsync({ database: 'late', query: 'SELECT 1' }));
  t.diagnostic(`worst event-loop delay ${run.worstMs.toFixed(1)} ms over ${run.ticks} ticks`);
  assert.equal(run.error, undefined);
  assert.ok(run.value instanceof ReadableStream);
  assert.deepEqual(await drain(run.value), []);
  assert.ok(run.ticks >= 40, `the ticker ran ${run.ticks} times`);
});

test('queryAsync() rejects with the errors that query throws', async () => {
  const client = await OmbrixDbClient.connect(flight.url);
  const cases = [
    [[undefined], 'ObjectExpected', /on QueryPayload\.database$/],
    [[{ database: 'db' }], 'InvalidArg', /^Missing field `query`$/],
    [[{ database: 'db', query: 'q', type: 'SQL' }], 'InvalidArg', /does not match any variant of enum `QueryType` on QueryPayload\.type$/],
    [[{ database: 'db', query: 'q' }, { responseTimeoutMs: 0 }], 'InvalidArg', /on QueryOptions\.responseTimeoutMs$/],
  ];
  for (const [args, code, message] of cases) {
    if (args.length === 1) assert.throws(() => client.query(args[0]), (e) => e.code === code && message.test(e.message));
    const pending = client.queryAsync(...args);
    assert.ok(pending instanceof Promise);
    await assert.rejects(pending, (e) => e.code === code && message.test(e.message));
  }
  await assert.rejects(OmbrixDbClient.prototype.queryAsync.call({}, { database: 'd', query: 'q' }),
    /Failed to unwrap exclusive reference of `OmbrixDBClient` type/);
});

test('connect() rejects with the constructor\'s conversion and check errors', async () => {
  const cases = [
    [[42], 'StringExpected'],
    [[flight.url, null, 'LIBRARY'], 'InvalidArg'],
    [[flight.url, 'bad\ntoken'], 'GenericFailure'],
    [[flight.url, null, null, { keepAliveInterval: 'x' }], 'NumberExpected'],
    [['ftp://127.0.0.1:1'], 'GenericFailure'],
  ];
  for (const [args, code] of cases) {
    let thrown;
    try { new OmbrixDbClient(...args); } catch (e) { thrown = e; }
    await assert.rejects(OmbrixDbClient.connect(...args), (e) => e.code === code && e.message === thrown.message);
  }
  const client = await OmbrixDbClient.connect(flight.url, 'token', 'raw', { keepAliveInterval: 10 });
  assert.ok(client instanceof OmbrixDbClient);
  assert.deepEqual(await drain(await client.queryAsync({ database: 'empty', query: 'SELECT 1' })), []);
});

test('the response time limit ends the wait for headers: per client for query, per call for queryAsync', async () => {
  const limit = (e) => e.code === 'GenericFailure'
    && /^DoGet failed: DEADLINE_EXCEEDED: the server sent no response headers within 300 ms$/.test(e.message);
  const short = await OmbrixDbClient.connect(flight.url, null, null, { responseTimeoutMs: 300 });
  assert.throws(() => short.query({ database: 'never', query: 'SELECT 1' }), limit);
  await assert.rejects(short.queryAsync({ database: 'never', query: 'SELECT 1' }), limit);
  const long = await OmbrixDbClient.connect(flight.url);
  await assert.rejects(long.queryAsync({ database: 'never', query: 'SELECT 1' }, { responseTimeoutMs: 300 }), limit);
  // A longer per-call limit outlasts the client's short one.
  const late = await short.queryAsync({ database: 'late', query: 'SELECT 1' }, { responseTimeoutMs: 5000 });
  assert.deepEqual(await drain(late), []);
});

test('the connect time limit ends the constructor\'s wait too', () => {
  assert.throws(() => new OmbrixDbClient(silentUrl(), null, null, { connectTimeoutMs: 300 }),
    (e) => /^error connecting: 127\.0\.0\.1:\d+ did not become ready within 300 ms$/.test(e.message));
});

test('the connect time limit applies to the connections of writes too', async () => {
  const pki = privateCa();
  const first = await startServer({ tls: pki.server });
  const client = await OmbrixDbClient.connect(first.url, null, null, { tls: { ca: pki.ca }, connectTimeoutMs: 300 });
  const { port } = first;
  await first.close();
  // The same port now accepts TCP and never answers the TLS handshake.
  const mute = net.createServer((socket) => { held.add(socket); socket.on('error', () => {}); });
  await new Promise((resolve) => mute.listen(port, '127.0.0.1', resolve));
  try {
    await assert.rejects(client.write(['m v=1'], 'db'),
      (e) => e.code === 'Cancelled' && /connection timeout|timed out/i.test(e.cause?.message));
  } finally {
    mute.close();
  }
});

test('time limits must be whole milliseconds from 1 to 2^31-1', async () => {
  const cases = [
    [{ connectTimeoutMs: 0 }, 'InvalidArg', / on FlightOptions\.connectTimeoutMs$/],
    [{ responseTimeoutMs: -5 }, 'InvalidArg', / on FlightOptions\.responseTimeoutMs$/],
    [{ writeIdleTimeoutMs: 1.5 }, 'InvalidArg', / on FlightOptions\.writeIdleTimeoutMs$/],
    [{ connectTimeoutMs: 2 ** 31 }, 'InvalidArg', / on FlightOptions\.connectTimeoutMs$/],
    [{ connectTimeoutMs: '100' }, 'NumberExpected', / on FlightOptions\.connectTimeoutMs$/],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => new OmbrixDbClient(flight.url, null, null, options), (e) => e.code === code && message.test(e.message));
  }
});

test('the write idle limit fails a write on which no byte moves: per client and per call', async () => {
  const peer = await TestServer.start();
  try {
    await peer.rule('stalled', { status: 204, delayMs: 20000 });
    const stalled = (e) => e.code === 'Cancelled' && e.message === '' && e.cause?.message === 'no byte moved for 300 ms';
    const short = new OmbrixDbClient(peer.url, null, null, { writeIdleTimeoutMs: 300 });
    await assert.rejects(short.write(['m v=1'], 'stalled'), stalled);
    const long = new OmbrixDbClient(peer.url);
    await assert.rejects(long.write(['m v=1'], 'stalled', { gzip: false, writeIdleTimeoutMs: 300 }), stalled);
    assert.throws(() => long.write(['m v=1'], 'stalled', { gzip: false, writeIdleTimeoutMs: 0 }),
      (e) => e.code === 'InvalidArg' && / on WriteOptions\.writeIdleTimeoutMs$/.test(e.message));
    // A per-call limit longer than the client's lets a slow answer through.
    await peer.rule('slow', { status: 204, delayMs: 1500 });
    await short.write(['m v=1'], 'slow', { gzip: false, writeIdleTimeoutMs: 10000 });
  } finally {
    await peer.stop();
  }
});
