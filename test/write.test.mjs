import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { TestServer } from './support/http-server.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const addon = require.resolve('../index.js');

let server;
let client;
let anonymous;
before(async () => {
  server = await TestServer.start();
  client = new OmbrixDbClient(server.url, 'my-token');
  anonymous = new OmbrixDbClient(server.url);
});
after(async () => { await server.stop(); });

let serial = 0;
const freshDb = (label = 'db') => `${label}-${++serial}`;

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

// Runs a script in a child node with the test server's URL; returns its output.
function runChild(script, args = [], env = {}) {
  const r = spawnSync(process.execPath, [...args, '--input-type=module', '-e', script],
    { encoding: 'utf8', timeout: 60000, env: { ...process.env, ADDON: addon, HOST: server.url, ...env } });
  return r;
}

test('the request: endpoint, query pairs in order, body joined by line feeds', async () => {
  const cases = [
    // [lines, options, org, path, query (after the database pair), body]
    [['m f=1i 1'], undefined, undefined, '/api/v3/write_lp', 'db=D&precision=nanosecond', 'm f=1i 1'],
    [['a f=1', 'b f=2'], { gzip: true }, undefined, '/api/v2/write', 'bucket=D&precision=nanosecond', 'a f=1\nb f=2'],
    [['a f=1'], { gzip: false, noSync: true, precision: { type: 'V2', field0: 'ms' } }, null,
      '/api/v3/write_lp', 'db=D&precision=ms', 'a f=1'],
    [['a f=1'], { gzip: false, precision: { type: 'V3', field0: 'second' } }, 'acme',
      '/api/v2/write', 'bucket=D&precision=second&org=acme', 'a f=1'],
    [['a f=1'], { gzip: false, noSync: false, precision: { type: 'V3', field0: 'microsecond' } }, 'my org',
      '/api/v2/write', 'bucket=D&precision=microsecond&org=my+org', 'a f=1'],
    [['a f=1'], { gzip: false, noSync: true, precision: { type: 'V2', field0: 'ns' } }, undefined,
      '/api/v3/write_lp', 'db=D&precision=ns', 'a f=1'],
    [['m,t=a f=1', 'm,t=b f=2'], { gzip: false, defaultTags: { dc: 'x' } }, undefined,
      '/api/v2/write', 'bucket=D&precision=nanosecond', 'm,t=a f=1\nm,t=b f=2'],
    [[], null, undefined, '/api/v3/write_lp', 'db=D&precision=nanosecond', ''],
    [['', ''], undefined, undefined, '/api/v3/write_lp', 'db=D&precision=nanosecond', '\n'],
    [['m s="é😀\\n"', 'm f=2'], { gzip: true, noSync: true }, undefined, '/api/v3/write_lp',
      'db=D&precision=nanosecond', 'm s="é😀\\n"\nm f=2'],
  ];
  for (const [lines, options, org, path, query, body] of cases) {
    const db = freshDb();
    assert.equal(await client.write(lines, db, options, org), undefined);
    const [request] = await server.requestsFor(db);
    const label = JSON.stringify([lines, options, org]);
    assert.equal(request.method, 'POST', label);
    assert.equal(request.path, path, label);
    assert.equal(request.query, query.replace('D', db), label);
    assert.equal(request.body, body, label);
    assert.equal(request.headers['content-encoding'], options?.gzip ? 'gzip' : undefined, label);
  }
});

test('the database name is form-encoded', async () => {
  await client.write(['a f=1'], 'my db&x=ü');
  const [request] = await server.requestsFor('my db&x=ü');
  assert.equal(request.query, 'db=my+db%26x%3D%C3%BC&precision=nanosecond');
});

test('gzip compresses the body on the wire', async () => {
  const db = freshDb();
  const lines = Array.from({ length: 1000 }, (_, i) => `cpu,host=server${i % 10} usage=${i % 100}.5 ${1700000000000 + i}`);
  await client.write(lines, db, { gzip: true });
  const [request] = await server.requestsFor(db);
  assert.equal(request.body, lines.join('\n'));
  assert.ok(request.rawLength < request.body.length / 4, `sent ${request.rawLength} of ${request.body.length} bytes`);
});

test('a body of many lines, ASCII and not, arrives intact', async () => {
  const db = freshDb();
  const lines = Array.from({ length: 40000 }, (_, i) => (i === 20000 ? 'm s="ünïcödé ✓"' : `m f=${i}i`));
  lines[16384] = '';  // an empty line where a slice of the body starts
  await client.write(lines, db);
  const [request] = await server.requestsFor(db);
  assert.equal(request.body, lines.join('\n'));
});

test('default headers: the token scheme and the content type', async () => {
  const db = freshDb();
  await client.write(['a f=1'], db);
  await anonymous.write(['a f=1'], db);
  const [withToken, without] = await server.requestsFor(db, 2);
  assert.equal(withToken.headers.authorization, 'Token my-token');
  assert.equal(withToken.headers['content-type'], 'text/plain; charset=utf-8');
  // "Token " on the wire; the server's parser drops the trailing blank.
  assert.equal(without.headers.authorization, 'Token');
});

test('per-request headers are sent; one named like a default replaces it in any letter case', async () => {
  const db = freshDb();
  await client.write(['a f=1'], db, { gzip: false, headers: { 'X-Trace': 'abc\tdef', 'content-TYPE': 'text/csv', 'x-empty': '' } });
  const [request] = await server.requestsFor(db);
  assert.equal(request.headers['x-trace'], 'abc\tdef');
  assert.equal(request.headers['x-empty'], '');
  const contentTypes = request.rawHeaders.filter((_, i) => i % 2 === 0 && request.rawHeaders[i].toLowerCase() === 'content-type');
  assert.equal(contentTypes.length, 1);
  assert.equal(request.headers['content-type'], 'text/csv');
  assert.equal(request.headers.authorization, 'Token my-token');
});

test('an invalid header name or value rejects and sends nothing', async () => {
  const cases = [
    [{ 'bad name': 'x' }, 'Invalid header name `bad name` in WriteOptions.headers'],
    [{ '': 'x' }, 'Invalid header name `` in WriteOptions.headers'],
    [{ 'x-ok': 'a\r\nInjected: yes' }, 'Invalid value for header `x-ok` in WriteOptions.headers'],
    [{ 'x-ok': 'a\u0000' }, 'Invalid value for header `x-ok` in WriteOptions.headers'],
    [{ 'x-ok': 'a\u007f' }, 'Invalid value for header `x-ok` in WriteOptions.headers'],
  ];
  const db = freshDb('never');
  for (const [headers, message] of cases) {
    await rejectsWith(client.write(['a f=1'], db, { gzip: false, headers }), 'GenericFailure', message);
  }
  await client.write(['a f=1'], freshDb());  // a later request proves the earlier ones would have arrived
  await server.requestsFor(`db-${serial}`);
  assert.equal(server.requests.filter((r) => r.database === db).length, 0);
});

test('argument conversion failures throw synchronously and send nothing', () => {
  const db = freshDb('never');
  const precision = (p) => [['a'], db, { gzip: false, precision: p }];
  const cases = [
    [['a f=1', db], 'InvalidArg', 'Given napi value is not an array'],
    [[['a', 1], db], 'StringExpected', 'Failed to convert JavaScript value `Number 1` into a string'],
    [[['a'], 5], 'StringExpected', 'Failed to convert JavaScript value `Number 5` into a string'],
    [[['a'], undefined], 'StringExpected', 'Failed to convert JavaScript value `Undefined` into a string'],
    [[['a'], db, {}], 'InvalidArg', 'Missing field `gzip`'],
    [[['a'], db, { noSync: true }], 'InvalidArg', 'Missing field `gzip`'],
    [[['a'], db, { gzip: 'yes' }], 'BooleanExpected', /^.+ on WriteOptions\.gzip$/],
    [[['a'], db, { gzip: null }], 'BooleanExpected', /^.+ on WriteOptions\.gzip$/],
    [[['a'], db, { gzip: true, noSync: 1 }], 'BooleanExpected', /^.+ on WriteOptions\.noSync$/],
    [[['a'], db, { gzip: true, headers: { a: 1 } }], 'StringExpected', /`Number 1`.* on WriteOptions\.headers$/],
    [[['a'], db, { gzip: true, defaultTags: { a: false } }], 'StringExpected', /`Boolean false`.* on WriteOptions\.defaultTags$/],
    [precision({ type: 'V4', field0: 'ms' }), 'InvalidArg', 'Unknown variant `V4` on WriteOptions.precision'],
    [precision({ field0: 'ms' }), 'InvalidArg', 'Missing field `type` on WriteOptions.precision'],
    [precision({ type: 2, field0: 'ms' }), 'StringExpected', /`Number 2`.* on Precision\.type on WriteOptions\.precision$/],
    [precision({ type: 'V3' }), 'InvalidArg', 'Missing field `field0` on WriteOptions.precision'],
    // null is present and converts like any other value without the fields.
    [precision(null), 'InvalidArg', 'Missing field `type` on WriteOptions.precision'],
    [precision('ms'), 'InvalidArg', 'Missing field `type` on WriteOptions.precision'],
    [precision({ type: 'V3', field0: 'ms' }), 'InvalidArg',
      'value `ms` does not match any variant of enum `TimeUnitV3` on WriteOptions.precision'],
    [precision({ type: 'V2', field0: 'second' }), 'InvalidArg',
      'value `second` does not match any variant of enum `TimeUnitV2` on WriteOptions.precision'],
    [precision({ type: 'V2', field0: 7 }), 'StringExpected',
      /^Failed to convert napi value into enum `TimeUnitV2`\. StringExpected, .* on WriteOptions\.precision$/],
    [[['a'], db, null, 5], 'StringExpected', 'Failed to convert JavaScript value `Number 5` into a string'],
  ];
  for (const [args, code, message] of cases) {
    assert.throws(() => client.write(...args), (e) => {
      assert.equal(e.code, code, JSON.stringify(args));
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      return true;
    });
  }
});

test('an exception thrown while the lines are read propagates unchanged', () => {
  const lines = ['a f=1', 'b f=2'];
  Object.defineProperty(lines, 1, { get() { throw new RangeError('from a getter'); } });
  assert.throws(() => client.write(lines, freshDb('never')), (e) => e instanceof RangeError && e.message === 'from a getter');
  // Holes read as undefined.
  assert.throws(() => client.write(['a', , 'c'], freshDb('never')), { code: 'StringExpected', message: /`Undefined`/ });
});

test('the outcome follows the status; a refusal carries the status and the start of the answer as cause', async () => {
  const cases = [
    [{ status: 200 }, null],
    [{ status: 204 }, null],
    [{ status: 201 }, 'Unknown'],
    [{ status: 401, body: '{"error":"bad token"}' }, 'Unauthorized'],
    [{ status: 400, body: 'bad line' }, 'Unknown'],
    [{ status: 404 }, 'Unknown'],
    [{ status: 413 }, 'Unknown'],
    [{ status: 500, body: 'disk full' }, 'Unknown'],
    [{ status: 503 }, 'Unknown'],
    [{ status: 307, location: '/api/v3/write_lp?db=elsewhere' }, 'Unknown'],
  ];
  for (const [rule, message] of cases) {
    const db = freshDb();
    await server.rule(db, rule);
    const write = client.write(['a f=1'], db);
    if (message === null) {
      assert.equal(await write, undefined);
      continue;
    }
    await assert.rejects(write, (e) => {
      assert.equal(e.code, 'GenericFailure');
      assert.equal(e.message, message);
      assert.ok(e.cause instanceof Error);
      const expected = `The server answered with HTTP status ${rule.status}` + (rule.body ? `: ${rule.body}` : '');
      assert.equal(e.cause.message, expected);
      assert.equal(e.status, rule.status);
      assert.equal(e.cause.status, rule.status);
      return true;
    });
    assert.equal((await server.requestsFor(db)).length, 1, 'a redirect is not followed');
  }
});

test('the cause holds at most the first 1024 bytes of a long answer', async () => {
  const db = freshDb();
  await server.rule(db, { status: 400, body: 'x'.repeat(100000) });
  await assert.rejects(client.write(['a f=1'], db), (e) => {
    assert.equal(e.cause.message, `The server answered with HTTP status 400: ${'x'.repeat(1024)}`);
    return true;
  });
});

test('a connection broken mid-request rejects "Cancelled" with an empty message and the transport\'s cause', async () => {
  for (const action of ['reset', 'close']) {
    const db = freshDb();
    await server.rule(db, { action });
    await assert.rejects(client.write(['a f=1'], db, { gzip: true }), (e) => {
      assert.equal(e.code, 'Cancelled');
      assert.equal(e.message, '');
      assert.ok(e.cause instanceof Error);
      assert.ok(e.cause.message.length > 0);
      assert.ok(!('status' in e) && !('status' in e.cause), 'no answer, no status');
      return true;
    });
  }
  // The client goes on working afterwards.
  await client.write(['a f=1'], freshDb());
});

test('writes run concurrently and settle in the order their answers come', async () => {
  const slow = freshDb('slow');
  const fast = freshDb('fast');
  await server.rule(slow, { status: 204, delayMs: 400 });
  const order = [];
  const a = client.write(['a f=1'], slow).then(() => order.push('slow'));
  const b = client.write(['a f=1'], fast).then(() => order.push('fast'));
  await Promise.all([a, b]);
  assert.deepEqual(order, ['fast', 'slow']);
});

test('connections are reused between writes', async () => {
  const own = await TestServer.start();
  try {
    const c = new OmbrixDbClient(own.url);
    for (let i = 0; i < 20; i++) await c.write(['a f=1'], 'reuse');
    assert.equal(await own.httpConnections(), 1);
  } finally {
    await own.stop();
  }
});

test('1,000 concurrent writes complete with a bounded number of threads', async () => {
  const threads = () => readdirSync('/proc/self/task').length;
  const db = freshDb('many');
  await server.rule(db, { status: 204, delayMs: 50 });
  await client.write(['warm f=1'], freshDb());
  const before = threads();
  const writes = Array.from({ length: 1000 }, (_, i) => client.write([`m f=${i}`], db));
  const during = threads();
  await Promise.all(writes);
  const after = threads();
  assert.equal((await server.requestsFor(db, 1000)).length, 1000);
  assert.ok(during - before <= 4, `threads before ${before}, during ${during}`);
  assert.ok(after - before <= 4, `threads before ${before}, after ${after}`);
});

test('1,000 writes to a host where nothing listens all reject "Cancelled"', async () => {
  const gone = await TestServer.start();
  const c = new OmbrixDbClient(gone.url);
  await gone.stop();
  const results = await Promise.allSettled(Array.from({ length: 1000 }, () => c.write(['a f=1'], 'nowhere')));
  for (const r of results) {
    assert.equal(r.status, 'rejected');
    assert.equal(r.reason.code, 'Cancelled');
    assert.equal(r.reason.message, '');
    assert.match(r.reason.cause.message, /Couldn't connect to server|Connection refused/);
  }
});

test('a base URL ending in a slash gives the same write path as without it', async () => {
  const cases = [
    // [base suffix, options, path]
    ['/', undefined, '/api/v3/write_lp'],
    ['//', { gzip: false }, '/api/v2/write'],
    ['/prefix/', undefined, '/prefix/api/v3/write_lp'],
    ['/prefix', undefined, '/prefix/api/v3/write_lp'],
  ];
  for (const [suffix, options, path] of cases) {
    const c = new OmbrixDbClient(`${server.url}${suffix}`);
    const db = freshDb();
    await c.write(['a f=1'], db, options);
    const [request] = await server.requestsFor(db);
    assert.equal(request.path, path, suffix);
  }
});

test('a URL that does not parse prints one line and rejects "Error parsing URL"', () => {
  // A trailing blank is trimmed from the host alone, but sits inside the port once the path follows.
  const r = runChild(`
    import { createRequire } from 'node:module';
    const { OmbrixDbClient } = createRequire(import.meta.url)(process.env.ADDON);
    const c = new OmbrixDbClient(process.env.HOST + ' ');
    c.write(['a f=1'], 'db').catch((e) => console.error(JSON.stringify([e.code, e.message])));
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'Error occurred in get_write_path: InvalidPort\n');
  assert.equal(r.stderr.trim(), JSON.stringify(['GenericFailure', 'Error parsing URL']));
});

test('a host without a scheme connects by name:port; its writes fail as the URL standard reads it', () => {
  const authority = server.url.replace(/^http:\/\//, '');
  const r = runChild(`
    import { createRequire } from 'node:module';
    const { OmbrixDbClient } = createRequire(import.meta.url)(process.env.ADDON);
    const outcome = (p) => p.then(() => ['ok'], (e) => [e.code, e.message]);
    // "localhost:PORT" is a URL whose scheme is localhost and which has no host;
    // "127.0.0.1:PORT" is no absolute URL at all.
    const named = new OmbrixDbClient(process.env.AUTHORITY.replace('127.0.0.1', 'localhost'));
    const numeric = new OmbrixDbClient(process.env.AUTHORITY);
    const results = [await outcome(named.write(['a f=1'], 'db')), await outcome(numeric.write(['a f=1'], 'db'))];
    console.error(JSON.stringify(results));
  `, [], { AUTHORITY: authority });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'Error occurred in get_write_path: RelativeUrlWithoutBase\n');
  assert.deepEqual(JSON.parse(r.stderr.trim()), [['Cancelled', ''], ['GenericFailure', 'Error parsing URL']]);
});

test('writes in flight keep their client alive; they settle after it is dropped and collected', async () => {
  const db = freshDb('gc');
  await server.rule(db, { status: 204, delayMs: 300 });
  const r = runChild(`
    import { createRequire } from 'node:module';
    import { setTimeout as sleep } from 'node:timers/promises';
    const { OmbrixDbClient } = createRequire(import.meta.url)(process.env.ADDON);
    let collected = false;
    const registry = new FinalizationRegistry(() => { collected = true; });
    let writes;
    (() => {
      const c = new OmbrixDbClient(process.env.HOST);
      registry.register(c, 'client');
      writes = Array.from({ length: 20 }, () => c.write(['a f=1'], '${db}'));
    })();
    for (let i = 0; i < 5; i++) { globalThis.gc(); await sleep(10); }
    const early = collected;
    const results = await Promise.allSettled(writes);
    for (let i = 0; i < 50 && !collected; i++) { globalThis.gc(); await sleep(20); }
    console.log(JSON.stringify({ early, collected, statuses: [...new Set(results.map((x) => x.status))] }));
  `, ['--expose-gc']);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { early: false, collected: true, statuses: ['fulfilled'] });
});

test('a pending write keeps the process running until it settles', async () => {
  const db = freshDb('pending');
  await server.rule(db, { status: 204, delayMs: 300 });
  const r = runChild(`
    import { createRequire } from 'node:module';
    const { OmbrixDbClient } = createRequire(import.meta.url)(process.env.ADDON);
    new OmbrixDbClient(process.env.HOST).write(['a f=1'], '${db}').then(() => console.log('settled'));
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'settled\n');
});

test('the process exits cleanly with writes pending', async () => {
  const db = freshDb('exit');
  await server.rule(db, { status: 204, delayMs: 5000 });
  for (const exit of ['process.exit(3)', 'throw new Error("bye")']) {
    const r = runChild(`
      import { createRequire } from 'node:module';
      const { OmbrixDbClient } = createRequire(import.meta.url)(process.env.ADDON);
      const c = new OmbrixDbClient(process.env.HOST);
      for (let i = 0; i < 50; i++) c.write(['a f=1'], '${db}');
      setTimeout(() => { ${exit}; }, 100);
    `);
    assert.equal(r.signal, null, r.stderr);
    assert.equal(r.status, exit.startsWith('process') ? 3 : 1, r.stderr);
  }
});

test('a worker thread terminated with writes pending leaves the process unharmed', async () => {
  const db = freshDb('worker');
  await server.rule(db, { status: 204, delayMs: 300 });
  const r = runChild(`
    import { Worker } from 'node:worker_threads';
    import { setTimeout as sleep } from 'node:timers/promises';
    const worker = new Worker(\`
      const { OmbrixDbClient } = require(process.env.ADDON);
      const c = new OmbrixDbClient(process.env.HOST);
      for (let i = 0; i < 20; i++) c.write(['a f=1'], '${db}');
      // Requests go out on the worker's own event loop: give it a turn to send them.
      setTimeout(() => require('node:worker_threads').parentPort.postMessage('sent'), 100);
    \`, { eval: true, execArgv: [] });
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    await sleep(600);  // the answers arrive after the worker is gone
    console.log('alive');
  `);
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'alive\n');
  assert.equal((await server.requestsFor(db, 20)).length, 20);
});
