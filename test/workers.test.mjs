import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';

const entry = fileURLToPath(new URL('../index.js', import.meta.url));

// Each worker loads its own copy of the exports and builds points with them.
const source = `
const { parentPort, workerData } = require('node:worker_threads');
const { Point, PointValues } = require(workerData.entry);
const lines = [];
for (let i = 0; i < 200; i++) {
  const p = Point.fromMeasurement('w' + workerData.id);
  p.setTag('i', String(i));
  p.setIntField('n', i);
  p.timestamp = i;
  lines.push(p.toLineProtocol());
}
const pv = new PointValues('v');
pv.setField('f', 1);
parentPort.postMessage({ last: lines.at(-1), count: lines.length, field: pv.getField('f'), isPoint: Point.fromMeasurement('x') instanceof Point });
`;

function run(id) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { entry, id } });
    const timer = setTimeout(() => { worker.terminate(); reject(new Error(`worker ${id} timed out`)); }, 20000);
    worker.once('message', (message) => { clearTimeout(timer); resolve(message); worker.terminate(); });
    worker.once('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

test('four workers load the module at once and use Point in each', async () => {
  const results = await Promise.all([0, 1, 2, 3].map(run));
  results.forEach((r, id) => {
    assert.deepEqual(r, { last: `w${id},i=199 n=199i 199`, count: 200, field: 1, isPoint: true });
  });
});

// Instances still alive when a worker's environment is torn down are
// finalized after its cleanup: the module's state for that environment must
// outlive them, and the main thread's state must not be touched.
const holding = `
const { parentPort, workerData } = require('node:worker_threads');
const { Point, PointValues } = require(workerData.entry);
globalThis.kept = Array.from({ length: 1000 }, (_, i) => {
  const p = new Point('held');
  p.setIntField('i', i);
  return p;
});
globalThis.values = new PointValues('v');
parentPort.postMessage('ready');
if (workerData.end === 'exit') setImmediate(() => process.exit(0));
else setInterval(() => {}, 1000);
`;

for (const end of ['exit', 'terminate']) {
  test(`a worker that ends by ${end} while holding instances leaves the main thread's module working`, async () => {
    const { Point } = await import('../index.js').then((m) => m.default ?? m);
    const before = new Point('main');
    const worker = new Worker(holding, { eval: true, workerData: { entry, end } });
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { worker.terminate(); reject(new Error('worker timed out')); }, 20000);
      worker.once('message', () => { if (end === 'terminate') worker.terminate(); });
      worker.once('error', (e) => { clearTimeout(timer); reject(e); });
      worker.once('exit', (c) => { clearTimeout(timer); resolve(c); });
    });
    assert.equal(code, end === 'exit' ? 0 : 1);
    before.setFloatField('f', 1.5);
    before.timestamp = 1;
    const after = new Point('main');
    after.setBooleanField('b', true);
    after.timestamp = 2;
    assert.deepEqual([before.toLineProtocol(), after.toLineProtocol()], ['main f=1.5 1', 'main b=true 2']);
    assert.throws(() => Point.prototype.hasFields.call({}), { message: 'Failed to unwrap exclusive reference of `Point` type from napi value' });
  });
}

// Each worker has a client class of its own; a client left open when its
// worker ends goes with it, and the main thread's clients are untouched.
const writing = `
const { parentPort, workerData } = require('node:worker_threads');
const { OmbrixDbClient } = require(workerData.entry);
(async () => {
  const client = await OmbrixDbClient.connect(workerData.url);
  await client.write(['w' + workerData.id + ' f=1i'], 'workers');
  const open = new OmbrixDbClient(workerData.url);
  open.write(['never awaited f=1i'], 'workers-open');
  await client.close();
  parentPort.postMessage({ isClient: client instanceof OmbrixDbClient, closed: await client.write(['x f=1'], 'workers').catch((e) => e.message) });
})();
`;

test('workers use clients of their own: connect, write, close, and one left open when the worker ends', async () => {
  const { TestServer } = await import('./support/http-server.mjs');
  const { OmbrixDbClient } = (await import('../index.js')).default;
  const server = await TestServer.start();
  try {
    const results = await Promise.all([0, 1].map((id) => new Promise((resolve, reject) => {
      const worker = new Worker(writing, { eval: true, workerData: { entry, id, url: server.url } });
      const timer = setTimeout(() => { worker.terminate(); reject(new Error(`worker ${id} timed out`)); }, 20000);
      worker.once('message', (message) => { clearTimeout(timer); worker.terminate().then(() => resolve(message)); });
      worker.once('error', (e) => { clearTimeout(timer); reject(e); });
    })));
    assert.deepEqual(results, [0, 1].map(() => ({ isClient: true, closed: 'Client is closed' })));
    const bodies = (await server.requestsFor('workers', 2)).map((r) => r.body).sort();
    assert.deepEqual(bodies, ['w0 f=1i', 'w1 f=1i']);
    const main = new OmbrixDbClient(server.url);
    await main.write(['main f=1i'], 'workers-main');
    await main.close();
  } finally {
    await server.stop();
  }
});
