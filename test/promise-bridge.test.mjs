// The promise bridge, through test/addons/promise_bridge.cc: each case starts
// a promise the way the client's methods do and settles it from where the
// case needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { setTimeout as sleep } from 'node:timers/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// A clone always builds it beside the module.
const addon = path.join(process.env.OMBRIX_BUILD_DIR ?? path.join(root, 'build'), 'Release', 'promise_bridge_test.node');
const bridge = createRequire(import.meta.url)(addon);

function runNode(args, script) {
  const r = spawnSync(process.execPath, [...args, '--input-type=module', '-e', script],
    { encoding: 'utf8', timeout: 20000, env: { ...process.env, BRIDGE: addon } });
  assert.equal(r.signal, null, `the child did not end by itself: ${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}
const load = "import { createRequire } from 'node:module'; const bridge = createRequire(import.meta.url)(process.env.BRIDGE);";

test('an outcome on the JavaScript thread settles inside the call; one from another thread later', async () => {
  const cases = [
    ['here', () => bridge.here(7), 7, true],
    ['from a thread', () => bridge.later(8, 20), 8, false],
    ['on the worker pool', () => bridge.onPool(9), 9, false],
    ['first outcome, then start throws', () => bridge.completeThenThrow(3), 3, true],
  ];
  for (const [name, start, value, inside] of cases) {
    let seen;
    const promise = start();
    promise.then((v) => { seen = v; });
    await null;  // runs the reactions of a promise that is settled already
    assert.equal(seen !== undefined, inside, name);
    assert.equal(await promise, value, name);
  }
});

test('failures reject with their code and message; a dropped completion or a throwing start never leaves a promise pending', async () => {
  const panic = { code: 'GenericFailure', message: 'Panic in async function' };
  const cases = [
    ['a failure inside the call', () => bridge.fail('no', -1), { code: 'Cancelled', message: 'no' }],
    ['a failure from a thread', () => bridge.fail('late', 10), { code: 'Cancelled', message: 'late' }],
    ['dropped inside the call', () => bridge.drop(false), panic],
    ['dropped on another thread', () => bridge.drop(true), panic],
    ['start throws an exception with a text', () => bridge.throwInStart('boom'), { code: 'GenericFailure', message: 'boom' }],
    ['start throws something else', () => bridge.throwInStart(), panic],
    ['the resolver refuses the outcome', () => bridge.resolverFails('refused'), { code: 'GenericFailure', message: 'refused' }],
  ];
  for (const [name, start, expected] of cases) {
    await assert.rejects(start(), (e) => {
      assert.ok(e instanceof Error, name);
      assert.deepEqual({ code: e.code, message: e.message }, expected, name);
      return true;
    });
  }
});

test('a pending promise keeps the process alive until it settles, and a settled one lets it exit', () => {
  for (const start of ['bridge.later(1, 300)', 'bridge.onPool(1)', 'bridge.drop(true).catch(() => 1)']) {
    const out = runNode([], `${load}
      let settled = false;
      ${start}.then(() => { settled = true; });
      process.on('exit', () => console.log(settled ? 'settled' : 'pending'));`);
    assert.equal(out, 'settled', start);
  }
});

test('the object a promise keeps alive is released when it settles', () => {
  const out = runNode(['--expose-gc'], `${load}
    const macrotask = () => new Promise((resolve) => setTimeout(resolve, 0));
    let ref;
    const promise = (() => { const kept = {}; ref = new WeakRef(kept); return bridge.keepAlive(kept, 200); })();
    await macrotask(); gc();
    const during = ref.deref() !== undefined;
    await promise;
    await macrotask(); gc();
    console.log(JSON.stringify({ during, after: ref.deref() !== undefined }));`);
  assert.deepEqual(JSON.parse(out), { during: true, after: false });
});

test('workers that end while their promises wait on other threads leave the process and the bridge working', async () => {
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const bridge = require(workerData);
    bridge.later(1, 100); bridge.onPool(2); bridge.drop(true).catch(() => {}); bridge.keepAlive({}, 100);
    parentPort.postMessage('started');`;
  const workers = Array.from({ length: 4 }, () => new Worker(code, { eval: true, workerData: addon }));
  await Promise.all(workers.map((w) => new Promise((resolve) => w.once('message', resolve))));
  await Promise.all(workers.map((w) => w.terminate()));
  await sleep(300);  // the other threads complete into environments that are gone
  assert.equal(await bridge.here(5), 5);
  assert.equal(await bridge.later(6, 10), 6);
});
