// process.exit, an uncaught exception and worker.terminate() while writes,
// queries and pulls are pending: the process (or worker) ends at once with
// its own exit code, never with a signal or a hang.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { TestServer } from '../support/http-server.mjs';
import { FlightServer } from '../support/flight-server.mjs';
import { check, report } from '../support/stress.mjs';

const module = fileURLToPath(new URL('../../index.js', import.meta.url));
const busy = `
  const { OmbrixDbClient } = require(process.env.ADDON);
  const writer = new OmbrixDbClient(process.env.WRITE_URL);
  for (let i = 0; i < 200; i++) writer.write(['m f=1'], 'hang');
  const reader = new OmbrixDbClient(process.env.FLIGHT_URL, null, 'unsafe');
  for (let i = 0; i < 10; i++) {
    const r = reader.query({ database: 'drip', query: 'q' }).getReader();
    r.read().then(() => r.read());
  }
  reader.query({ database: 'drip', query: 'q' });
`;
const cases = [
  ['process.exit(7) from a timer', `${busy}; setTimeout(() => process.exit(7), 200);`, 7],
  ['process.exit(0) at once', `${busy}; process.exit(0);`, 0],
  ['an uncaught exception', `${busy}; setTimeout(() => { throw new Error('bye'); }, 200);`, 1],
  ['worker.terminate() with work pending, then exit 5', `
    const { Worker } = require('node:worker_threads');
    const w = new Worker(${JSON.stringify(busy)}, { eval: true, env: process.env });
    setTimeout(() => w.terminate().then(() => process.exit(5)), 500);`, 5],
  ['four workers ending on their own with work pending', `
    const { Worker } = require('node:worker_threads');
    for (let i = 0; i < 4; i++) new Worker(${JSON.stringify(busy)} + '; setTimeout(() => process.exit(0), 300);', { eval: true, env: process.env });
    setTimeout(() => process.exit(6), 1500);`, 6],
];

const writeServer = await TestServer.start();
const flight = await FlightServer.start();
try {
  await writeServer.rule('hang', { status: 204, delayMs: 60000 });
  await flight.scenario('drip', { batches: Array.from({ length: 100 }, (_, k) => [k * 10, 10]), dripMs: 100 });
  for (const [name, script, code] of cases) {
    const started = Date.now();
    const r = spawnSync(process.execPath, ['-e', script], {
      encoding: 'utf8', timeout: 30000,
      env: { ...process.env, ADDON: module, WRITE_URL: writeServer.url, FLIGHT_URL: flight.url },
    });
    const seconds = ((Date.now() - started) / 1000).toFixed(2);
    check(r.signal === null && r.status === code,
      `${name}: status ${r.status}, signal ${r.signal}, stderr ${r.stderr.slice(-400)}`);
    report('exit', { case: name, status: r.status, signal: r.signal, seconds });
  }
} finally {
  await writeServer.stop();
  await flight.stop();
}
