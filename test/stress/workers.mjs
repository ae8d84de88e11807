// Eight worker threads load the module at once and each writes and
// queries; the main thread does the same. Every thread finishes its work
// and exits cleanly.
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { TestServer } from '../support/http-server.mjs';
import { FlightServer } from '../support/flight-server.mjs';
import { ombrix, threads, scaled, check, report, settleAll } from '../support/stress.mjs';

const WORKER = `
  const { workerData, parentPort } = require('node:worker_threads');
  const { OmbrixDbClient } = require(workerData.module);
  (async () => {
    const writer = new OmbrixDbClient(workerData.writeUrl);
    const reader = new OmbrixDbClient(workerData.flightUrl, null, 'library');
    const writes = await Promise.allSettled(Array.from({ length: workerData.writes }, (_, i) => writer.write(['m f=' + i], 'w')));
    let rows = 0;
    for (let q = 0; q < workerData.queries; q++) for await (const _ of reader.query({ database: 'rows', query: 'q' })) rows++;
    parentPort.postMessage({ fulfilled: writes.filter((r) => r.status === 'fulfilled').length, rows });
  })().catch((e) => parentPort.postMessage({ error: String(e && e.stack || e) }));
`;

const writeServer = await TestServer.start();
const flight = await FlightServer.start();
try {
  await flight.scenario('rows', { batches: [[0, 50], [50, 50]] });
  const workerData = {
    module: fileURLToPath(new URL('../../index.js', import.meta.url)),
    writeUrl: writeServer.url, flightUrl: flight.url, writes: scaled(500, 10), queries: scaled(20, 2),
  };
  const before = threads();
  const run = () => new Promise((resolve, reject) => {
    const worker = new Worker(WORKER, { eval: true, workerData });
    let message;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ code, ...message }));
  });
  const main = (async () => {
    const c = new ombrix.OmbrixDbClient(writeServer.url);
    await Promise.all(Array.from({ length: workerData.writes }, () => c.write(['m f=1'], 'w')));
    return { code: 0, fulfilled: workerData.writes, rows: 0, main: true };
  })();
  const results = await settleAll([...Array.from({ length: 8 }, run), main], 120000, 'workers');
  const during = threads();
  for (const r of results) {
    const v = r.value ?? {};
    check(r.status === 'fulfilled' && v.code === 0 && !v.error, `a worker failed: ${r.reason ?? v.error ?? v.code}`);
    check(v.fulfilled === workerData.writes, `writes fulfilled ${v.fulfilled} of ${workerData.writes}`);
    if (!v.main) check(v.rows === 100 * workerData.queries, `rows ${v.rows} of ${100 * workerData.queries}`);
  }
  report('workers', {
    threads: 8, 'writes each': workerData.writes, 'queries each': workerData.queries,
    'process threads before/after': `${before}/${during}`,
  });
} finally {
  await writeServer.stop();
  await flight.stop();
}
