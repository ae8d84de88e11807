// The module's threads: a pool sized from the CPUs the process may use, and
// no lasting growth from many clients. Counted from /proc/self/task in a
// child process, whose CPUs taskset narrows to two.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { FlightServer } from './support/flight-server.mjs';

const child = fileURLToPath(new URL('./support/thread-count-child.cjs', import.meta.url));
const twoCpus = spawnSync('taskset', ['-c', '0,1', 'true']).status === 0;

let server;
before(async () => {
  server = await FlightServer.start();
  await server.scenario('drip', { batches: [[0, 10], [10, 10]], dripMs: 300 });
  await server.scenario('rows', { batches: [[0, 100]] });
});
after(() => server.stop());

function counts() {
  const run = spawnSync('taskset', ['-c', '0,1', process.execPath, '--expose-gc', child, server.url],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test('under a two-CPU affinity the pool and gRPC\'s pools follow the two CPUs, and 200 clients used at once and closed leave no threads behind',
  { skip: !twoCpus && 'taskset -c 0,1 is not available here', timeout: 90000 }, () => {
    const c = counts();
    assert.equal(c.loaded - c.start, 2, `loading the module started ${c.loaded - c.start} threads`);
    assert.ok(c.queryOpen > c.loaded, JSON.stringify(c));
    // Beside node's own: the pool (2), and gRPC 1.51's pools sized from the
    // CPU count that the module gives it: the event engine's reserve (2; 15
    // when gRPC counted this machine's cores) with up to 2 more that it
    // starts for a burst of work on a loaded machine and retires when idle,
    // and the callback queue's pollers (2; 7), then gRPC's timer threads (up
    // to 3), its resolver and our completion-queue thread.
    assert.ok(c.queryOpen - c.start <= 2 + (2 + 2) + 2 + 3 + 1 + 1,
      `one query open: ${c.queryOpen - c.start} threads beside node's own: ${JSON.stringify(c.namesOpen)}`);
    assert.ok(c.after - c.before <= 4, `${c.before} threads before the 200 clients, ${c.after} after: ${JSON.stringify(c)}`);
  });
