import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import diagnostics from 'node:diagnostics_channel';
import { createRequire } from 'node:module';
import { useWriteServer } from './support/write-fixture.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');

const TOKEN = 'tracing-secret-token';
const fixture = useWriteServer('traced');
let server;
let client;
before(async () => { ({ server, client } = await fixture.start()); });
const { freshDb } = fixture;

// Every event of `channel` while `run` runs: [event, a copy of the context].
async function traceOf(name, run) {
  const events = [];
  const handlers = Object.fromEntries(['start', 'end', 'asyncStart', 'asyncEnd', 'error']
    .map((event) => [event, (context) => events.push([event, { ...context }])]));
  const channel = diagnostics.tracingChannel(name);
  channel.subscribe(handlers);
  try {
    await run();
  } finally {
    channel.unsubscribe(handlers);
  }
  return events;
}

test('each write attempt is one trace: start, end, then error on a refusal, asyncStart, asyncEnd; the context says what was sent', async () => {
  const tokenClient = new OmbrixDbClient(server.url, TOKEN);
  const lines = ['a f=1', 'bb f=2'];
  const bytes = Buffer.byteLength(lines.join('\n'));
  const ok = ['start', 'end', 'asyncStart', 'asyncEnd'];
  const failed = ['start', 'end', 'error', 'asyncStart', 'asyncEnd'];
  const cases = [
    ['success', { status: 204 }, undefined, [[ok, 1, 204]]],
    ['refusal', { status: 400 }, undefined, [[failed, 1, 400]]],
    ['retry', [{ status: 503 }, { status: 204 }], { gzip: true, retry: { maxRetries: 2, initialDelayMs: 1 } },
      [[failed, 1, 503], [ok, 2, 204]]],
    ['abort', { status: 204, delayMs: 5000 }, 'abort', [[failed, 1, 0]]],
  ];
  for (const [label, rule, options, traces] of cases) {
    const db = freshDb();
    await server.rule(db, rule);
    const controller = new AbortController();
    const reason = new Error('stop');
    const events = await traceOf('ombrixdb-client:write', async () => {
      const write = tokenClient.write(lines, db, options === 'abort' ? { gzip: false, signal: controller.signal } : options);
      if (options === 'abort') {
        await server.requestsFor(db);
        controller.abort(reason);
      }
      await write.catch(() => {});
    });
    const expected = traces.flatMap(([names, attempt, status]) => names.map((name) => [name, attempt, name === 'start' || name === 'end' ? undefined : status]));
    assert.deepEqual(events.map(([name, c]) => [name, c.attempt, c.status]), expected, label);
    for (const [name, context] of events) {
      assert.equal(context.database, db, label);
      assert.equal(context.lineCount, 2);
      assert.equal(context.bytes, bytes, 'the line protocol, before gzip');
      if (name === 'error') {
        if (label === 'abort') assert.equal(context.error, reason);
        else assert.equal(context.error.status, context.status);
      }
      assert.ok(!JSON.stringify(context).includes(TOKEN), 'never the token');
    }
  }
  await tokenClient.close();
});

test('without subscribers a write is not traced and still works', async () => {
  const db = freshDb();
  const events = await traceOf('ombrixdb-client:query', () => client.write(['a f=1'], db));
  assert.deepEqual(events, []);
  assert.equal((await server.requestsFor(db)).length, 1);
});

test('each query is one trace from the call to the end of its stream, with the rows delivered', async () => {
  const { FlightServer } = await import('./support/flight-server.mjs');
  const flight = await FlightServer.start();
  try {
    const ok = ['start', 'end', 'asyncStart', 'asyncEnd'];
    const failed = ['start', 'end', 'error', 'asyncStart', 'asyncEnd'];
    const cases = [
      ['success', 'library', { batches: [[0, 2], [2, 1]] }, 'all', ok, 3, undefined],
      ['raw success', 'raw', { batches: [[0, 2], [2, 1]] }, 'all', ok, 2, undefined],
      ['refusal', 'library', { trailersOnly: { code: 14, details: 'later' } }, 'all', failed, 0, 'UNAVAILABLE'],
      ['failure after rows', 'unsafe', { batches: [[0, 2]], failAfter: { code: 13, details: 'boom' } }, 'all', failed, 2, 'INTERNAL'],
      ['cancel', 'library', { batches: [[0, 2], [2, 2]] }, 'one', ok, 1, undefined],
    ];
    for (const [label, serializer, plan, read, names, rows, grpcStatus] of cases) {
      const db = await flight.scenario(`traced-${label}`, plan);
      const c = new OmbrixDbClient(flight.url, TOKEN, serializer);
      const query = `SELECT * FROM t -- ${label}`;
      const events = await traceOf('ombrixdb-client:query', async () => {
        try {
          const reader = (await c.queryAsync({ database: db, query })).getReader();
          if (read === 'one') {
            await reader.read();
            await reader.cancel();
          } else {
            while (!(await reader.read()).done);
          }
        } catch {
          // the trace says what failed
        }
      });
      assert.deepEqual(events.map(([name]) => name), names, label);
      const last = events.at(-1)[1];
      assert.deepEqual({ database: last.database, query: last.query, queryType: last.queryType, serializer: last.serializer },
        { database: db, query, queryType: 'sql', serializer }, label);
      assert.equal(last.rows, rows, label);
      assert.equal(last.error?.grpcStatus, grpcStatus, label);
      for (const [, context] of events) assert.ok(!JSON.stringify(context).includes(TOKEN), 'never the token');
      await c.close();
    }
  } finally {
    await flight.stop();
  }
});
