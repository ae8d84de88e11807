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
