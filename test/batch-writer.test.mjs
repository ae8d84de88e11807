import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { useWriteServer } from './support/write-fixture.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient, Point } = require('../index.js');
const addon = require.resolve('../index.js');

const fixture = useWriteServer('batch');
let server;
let client;
before(async () => { ({ server, client } = await fixture.start()); });
const { freshDb } = fixture;
const bodies = (db) => server.requests.filter((r) => r.database === db).map((r) => r.body);
// Once `count` requests were reported by the server (they travel apart from the answers).
const bodiesOf = async (db, count) => (await server.requestsFor(db, count)).map((r) => r.body);

test('batches go out when full: by lines, by bytes, and the rest on flush', async () => {
  const cases = [
    [{ batchLines: 3 }, ['a', 'b', 'c', 'd', 'e', 'f', 'g'], ['a\nb\nc', 'd\ne\nf', 'g']],
    [{ batchBytes: 8 }, ['aaa', 'bbb', 'ccc', 'ddddddddd', 'e'], ['aaa\nbbb', 'ccc\nddddddddd', 'e']],
    [{ batchLines: 2, batchBytes: 1000 }, ['é', 'ü', 'x'], ['é\nü', 'x']],
  ];
  for (const [options, lines, expected] of cases) {
    const db = freshDb();
    const writer = client.batchWriter(db, { flushIntervalMs: 60000, ...options });
    for (const line of lines) await writer.write(line);
    await writer.flush();
    assert.deepEqual(await bodiesOf(db, expected.length), expected, JSON.stringify(options));
  }
});

test('a batch goes out when old enough; points are snapshotted with precision and defaultTags', async () => {
  const db = freshDb();
  const writer = client.batchWriter(db, { flushIntervalMs: 50, defaultTags: { dc: 'x' }, precision: { type: 'V3', field0: 'second' } });
  const p = new Point('m');
  p.setIntField('n', 1);
  await writer.write('raw f=1', p);
  p.setIntField('n', 2);  // changed after it was written: not seen
  const [request] = await server.requestsFor(db);
  const [raw, line] = request.body.split('\n');
  assert.equal(raw, 'raw f=1');
  assert.match(line, /^m,dc=x n=1i \d{10}$/);
  assert.equal(request.query, `bucket=${db}&precision=second`);
  await writer.close();
});

test('points without a timestamp take the clock in the writer\'s precision, V2 or V3', async () => {
  const cases = [
    [{ type: 'V3', field0: 'second' }, 10], [{ type: 'V3', field0: 'millisecond' }, 13],
    [{ type: 'V3', field0: 'microsecond' }, 16], [{ type: 'V3', field0: 'nanosecond' }, 19],
    [{ type: 'V2', field0: 'ms' }, 13], [undefined, 19],
  ];
  for (const [precision, digits] of cases) {
    const db = freshDb();
    const writer = client.batchWriter(db, { precision });
    const p = new Point('m');
    p.setIntField('n', 1);
    await writer.write(p);
    await writer.close();
    const [request] = await server.requestsFor(db);
    assert.match(request.body, new RegExp(`^m n=1i \\d{${digits}}$`), JSON.stringify(precision));
  }
});

test('at most one batch in flight; write waits while maxBufferedLines are buffered', async () => {
  const db = freshDb();
  await server.rule(db, { status: 204, delayMs: 200 });
  const writer = client.batchWriter(db, { batchLines: 2, maxBufferedLines: 4, flushIntervalMs: 60000 });
  await writer.write('a', 'b');  // first batch goes out at once
  await writer.write('c', 'd');  // cut, waits behind it
  let admitted = false;
  const held = writer.write('e').then(() => { admitted = true; });
  await sleep(100);
  assert.equal(admitted, false, 'the writer is full');
  assert.equal(bodies(db).length, 1, 'the second batch waits for the first');
  await held;
  await writer.close();
  assert.deepEqual(await bodiesOf(db, 3), ['a\nb', 'c\nd', 'e']);
});

test('a batch that fails for good reaches onError with its lines and the next promise', async () => {
  const db = freshDb();
  await server.rule(db, [{ status: 503 }, { status: 204 }]);
  const reported = [];
  const writer = client.batchWriter(db, {
    batchLines: 2, flushIntervalMs: 60000, retry: { maxRetries: 0 }, onError: (error, lines) => reported.push([error.message, lines]),
  });
  await writer.write('a', 'b');
  await assert.rejects(writer.flush(), (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, 'Unknown');
    assert.deepEqual(e.lines, ['a', 'b']);
    return true;
  });
  assert.deepEqual(reported, [['Unknown', ['a', 'b']]]);
  // Reported once; the writer goes on.
  await writer.write('c');
  await writer.close();
  assert.deepEqual(await bodiesOf(db, 2), ['a\nb', 'c']);
});

test('a failure is reported by the next write, which takes none of its items', async () => {
  const db = freshDb();
  await server.rule(db, [{ status: 400 }, { status: 204 }]);
  const writer = client.batchWriter(db, { batchLines: 1, flushIntervalMs: 60000 });
  await writer.write('a');
  await server.requestsFor(db);
  await sleep(50);
  await assert.rejects(writer.write('b'), (e) => e.message === 'Unknown' && e.lines[0] === 'a');
  await writer.close();
  assert.deepEqual(await bodiesOf(db, 1), ['a']);
});

test('close flushes and ends; write after close rejects; close twice is harmless', async () => {
  const db = freshDb();
  const writer = client.batchWriter(db, { flushIntervalMs: 60000 });
  await writer.write('a', 'b');
  await writer.close();
  await writer.close();
  assert.deepEqual(await bodiesOf(db, 1), ['a\nb']);
  await assert.rejects(writer.write('c'), { code: 'GenericFailure', message: 'Batch writer is closed' });
});

test('bad items and options are refused', async () => {
  const writer = client.batchWriter(freshDb());
  await assert.rejects(writer.write('a', 5), { code: 'InvalidArg', message: 'The batch writer takes strings and Points' });
  await assert.rejects(writer.write(new Point('m')), { code: 'InvalidArg' });
  for (const options of [{ batchLines: 0 }, { maxBufferedLines: 1.5 }, { onError: 'x' }]) {
    assert.throws(() => client.batchWriter('db', options), (e) => typeof e.code === 'string');
  }
  await writer.close();
});

test('a script that ends without close() still sends what waits in the writer', async () => {
  const db = freshDb();
  const r = spawnSync(process.execPath, ['-e', `
    const { OmbrixDbClient } = require(process.env.ADDON);
    const writer = new OmbrixDbClient(process.env.HOST).batchWriter('${db}', { flushIntervalMs: 200 });
    writer.write('a f=1', 'b f=2');
  `], { encoding: 'utf8', timeout: 20000, env: { ...process.env, ADDON: addon, HOST: server.url } });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual((await server.requestsFor(db)).map((x) => x.body), ['a f=1\nb f=2']);
});

test('write takes arrays of lines and points beside single items', async () => {
  const db = freshDb();
  const writer = client.batchWriter(db, { flushIntervalMs: 60000, precision: { type: 'V3', field0: 'second' } });
  const p = new Point('m');
  p.setIntField('n', 1);
  await writer.write(['a f=1', 'b f=2'], 'c f=3', [p], []);
  await assert.rejects(writer.write(['d f=4', 7]), { code: 'InvalidArg', message: 'The batch writer takes strings and Points' });
  await writer.close();
  const [body] = await bodiesOf(db, 1);
  assert.match(body, /^a f=1\nb f=2\nc f=3\nm n=1i \d{10}$/);
});

test('1,000,000 lines in one write call all arrive, in order', async () => {
  const db = freshDb();
  const count = 1_000_000;
  const lines = Array.from({ length: count }, (_, i) => `m n=${i}i`);
  const writer = client.batchWriter(db, { batchLines: 100_000, batchBytes: 64 * 1024 * 1024 });
  await writer.write(lines);
  await writer.close();
  const received = (await bodiesOf(db, 10)).flatMap((body) => body.split('\n'));
  assert.equal(received.length, count);
  assert.equal(received[0], 'm n=0i');
  assert.equal(received[count - 1], `m n=${count - 1}i`);
});

// A script run in a child process: `code` runs inside an async function with
// OmbrixDbClient, HOST and DB; the child's status, output and errors.
function runScript(code, db) {
  return spawnSync(process.execPath, ['-e', `
    const { OmbrixDbClient } = require(process.env.ADDON);
    const HOST = process.env.HOST;
    const DB = process.env.DB;
    (async () => { ${code} })();
  `], { encoding: 'utf8', timeout: 20000, env: { ...process.env, ADDON: addon, HOST: server.url, DB: db } });
}

test('a script that writes two lines and awaits client.close() delivers both, or close() rejects with the failure', async () => {
  const script = `
    const client = new OmbrixDbClient(HOST);
    const writer = client.batchWriter(DB, { flushIntervalMs: 60000 });
    await writer.write('a f=1', 'b f=2');
    try {
      await client.close();
      console.log('closed');
    } catch (e) {
      console.log(JSON.stringify({ code: e.code, message: e.message, status: e.status, lines: e.lines }));
    }
    await client.write(['c f=3'], DB).catch((e) => console.log(e.message));
  `;
  const cases = [
    [{ status: 204 }, ['closed', 'Client is closed']],
    [{ status: 400 }, [JSON.stringify({ code: 'GenericFailure', message: 'Unknown', status: 400, lines: ['a f=1', 'b f=2'] }), 'Client is closed']],
  ];
  for (const [rule, output] of cases) {
    const db = freshDb();
    await server.rule(db, rule);
    const r = runScript(script, db);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(r.stdout.trim().split('\n'), output, JSON.stringify(rule));
    assert.deepEqual(await bodiesOf(db, 1), ['a f=1\nb f=2']);
  }
});

test('a batch that fails for good with nobody told is an unhandled rejection: printed, exit code 1', async () => {
  const cases = [
    ['', 1],
    ['onError: (e) => console.log("heard", e.status),', 0],
  ];
  for (const [onError, status] of cases) {
    const db = freshDb();
    await server.rule(db, { status: 400, body: 'bad line' });
    const r = runScript(`
      const writer = new OmbrixDbClient(HOST).batchWriter(DB, { ${onError} flushIntervalMs: 20 });
      writer.write('a f=1');
    `, db);
    assert.equal(r.status, status, `${onError} ${r.stderr}`);
    if (status === 1) {
      assert.match(r.stderr, /Error: Unknown/);
      assert.match(r.stderr, /code: 'GenericFailure'/);
    } else {
      assert.equal(r.stdout.trim(), 'heard 400');
    }
  }
});

test('client.close() flushes its batch writers; a failure rejects close(), reaches onError once, and the client closes all the same', async () => {
  const good = freshDb();
  const bad = freshDb();
  await server.rule(bad, { status: 500 });
  const c = new OmbrixDbClient(server.url);
  const heard = [];
  const writers = [
    c.batchWriter(good, { flushIntervalMs: 60000 }),
    c.batchWriter(bad, { flushIntervalMs: 60000, onError: (e, lines) => heard.push([e.status, lines]) }),
  ];
  await writers[0].write('a f=1');
  await writers[1].write('b f=2');
  await assert.rejects(c.close(), (e) => {
    assert.equal(e.message, 'Unknown');
    assert.equal(e.status, 500);
    assert.deepEqual(e.lines, ['b f=2']);
    return true;
  });
  assert.deepEqual(heard, [[500, ['b f=2']]]);
  assert.deepEqual(await bodiesOf(good, 1), ['a f=1']);
  await assert.rejects(c.write(['c f=3'], good), { message: 'Client is closed' });
  // Reported once: the writer has nothing more to say.
  await writers[1].flush();
});
