// The local server's query runner in this process, on a real engine: a
// query cancelled while no thread of the pool is free to begin it still stops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';

const require = createRequire(import.meta.url);
const lib = '../packages/ombrixdb-local/lib/';
const { Engine } = require(`${lib}engine.js`);
const { QueryRunner, QueryAborted } = require(`${lib}query-runner.js`);
const { checkQueryText } = require(`${lib}query-guard.js`);

// Runs for minutes unless it is stopped.
const ENDLESS = 'SELECT count(*) AS n FROM range(100000) a, range(100000) b WHERE a.range + b.range = -1';
// The engine's calls run on libuv's pool of this process.
const POOL_THREADS = Number(process.env.UV_THREADPOOL_SIZE) || 4;

// The engine's readers, whose prepare() fills every thread of the pool with
// endless queries of other connections before it answers: the query is then
// prepared, and nothing can begin it until they stop.
function busiedReaders(engine, blockers) {
  const readers = engine.readers;
  const wrap = (connection) => new Proxy(connection, {
    get(target, name) {
      if (name === 'real') return target;
      if (name !== 'prepare') {
        const value = Reflect.get(target, name);
        return typeof value === 'function' ? value.bind(target) : value;
      }
      return async (sql) => {
        const statement = await target.prepare(sql);
        // Each begun at once, so that its run is queued on the pool before
        // the query's and an interrupt stops it.
        for (let i = 0; i < POOL_THREADS; i++) {
          const other = await engine.instance.connect();
          const endless = await other.prepare(ENDLESS);
          blockers.push({ connection: other, running: endless.startStream().getResult().catch(() => {}) });
        }
        blockers.prepared();
        return statement;
      };
    },
  });
  return {
    acquire: async () => wrap(await readers.acquire()),
    release: (connection) => readers.release(connection.real),
    discard: (connection) => readers.discard(connection.real),
  };
}

test('a query cancelled before a thread of the pool began it stops once one is free', async () => {
  const engine = await Engine.open();
  const blockers = [];
  const prepared = new Promise((resolve) => { blockers.prepared = resolve; });
  const runner = new QueryRunner({ readers: busiedReaders(engine, blockers) }, { running: 1, waiting: 0 });
  const db = { alias: await engine.attach(), tagColumns: () => [] };
  const controller = new AbortController();
  const started = runner.start(db, ENDLESS, new Map(), checkQueryText(ENDLESS), controller.signal);
  const outcome = started.then((query) => { query.close(); return 'streamed'; },
    (err) => (err instanceof QueryAborted ? 'stopped' : err.message));
  try {
    await prepared;
    await sleep(0); // the runner has asked the engine for the stream
    controller.abort();
    for (const { connection } of blockers) connection.interrupt();
    await Promise.all(blockers.map(({ running }) => running));
    const patience = new AbortController();
    const lost = sleep(10000, 'still running 10 s after the pool had threads again', { signal: patience.signal });
    assert.equal(await Promise.race([outcome, lost]), 'stopped');
    patience.abort();
    await lost.catch(() => {});
  } finally {
    await runner.stop();
    await outcome;
    for (const { connection } of blockers) connection.closeSync();
    engine.close();
  }
});
