// Proxies: the `proxy` option and the environment, the same for writes
// (curl) and queries (gRPC), through a CONNECT proxy that records tunnels.
// Cases that need proxy variables run in a child given them at spawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { once } from 'node:events';
import { Worker } from 'node:worker_threads';
import { startConnectProxy, deadPort } from './support/connect-proxy.mjs';
import { inEnvironment } from './support/env-client.mjs';
import { readAll } from './support/query-helpers.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');

let server;
let proxy;
let dead;
before(async () => {
  server = await startServer();
  proxy = await startConnectProxy();
  dead = `http://127.0.0.1:${await deadPort()}`;
});
after(async () => {
  await proxy.close();
  await server.close();
});

// The tunnels opened since `seen`: only CONNECTs to the server; their protocols.
function tunnelsSince(through, seen) {
  const tunnels = through.tunnels.slice(seen);
  for (const t of tunnels) assert.equal(t.method, 'CONNECT', 'only tunnels, never forwarded requests');
  for (const t of tunnels) assert.equal(t.target, `127.0.0.1:${server.port}`);
  return { protocols: [...new Set(tunnels.map((t) => t.protocol))].sort(), tunnels };
}

// A write and a query in this process, through the `proxy` option.
async function roundTrip(options, through = proxy) {
  const seen = through.tunnels.length;
  const client = await OmbrixDbClient.connect(server.url, null, 'library', options);
  try {
    await client.write(['m v=1i 1'], 'db');
    assert.deepEqual(await readAll(await client.queryAsync({ database: 'db', query: 'SELECT 1 AS one' })), [{ one: 1 }]);
  } finally {
    await client.close();
  }
  return tunnelsSince(through, seen);
}

const BOTH = ['h2', 'http/1.1'];

test('the environment and the proxy option are honoured alike by writes and queries', async () => {
  const cases = [
    ['HTTP_PROXY', { HTTP_PROXY: (p) => p.url }, undefined, BOTH],
    ['http_proxy', { http_proxy: (p) => p.url }, undefined, BOTH],
    ['host:port without a scheme', { HTTP_PROXY: (p) => `127.0.0.1:${p.port}` }, undefined, BOTH],
    ['the lower-case variable before the upper-case one', { http_proxy: (p) => p.url, HTTP_PROXY: () => dead }, undefined, BOTH],
    ['HTTPS_PROXY is not for an http server', { HTTPS_PROXY: () => dead, https_proxy: () => dead }, undefined, []],
    ['NO_PROXY naming the host', { HTTP_PROXY: () => dead, NO_PROXY: () => 'example.com, 127.0.0.1' }, undefined, []],
    ['no_proxy naming the host and its port', { HTTP_PROXY: () => dead, no_proxy: () => `127.0.0.1:${server.port}` }, undefined, []],
    ['NO_PROXY *', { HTTP_PROXY: () => dead, NO_PROXY: () => '*' }, undefined, []],
    ['NO_PROXY naming another port', { HTTP_PROXY: (p) => p.url, NO_PROXY: () => '127.0.0.1:1' }, undefined, BOTH],
    ['NO_PROXY naming a suffix of the address', { HTTP_PROXY: (p) => p.url, NO_PROXY: () => '0.0.1' }, undefined, BOTH],
    ['the option', {}, (p) => ({ proxy: p.url }), BOTH],
    ['the option before the environment', { HTTP_PROXY: () => dead, NO_PROXY: () => '*' }, (p) => ({ proxy: p.url }), BOTH],
    ['proxy: false ignores the environment', { HTTP_PROXY: () => dead, http_proxy: () => dead }, () => ({ proxy: false }), []],
  ];
  // Each case has a proxy of its own: clients alike share a channel.
  await Promise.all(cases.map(async ([name, env, options, expected]) => {
    const own = await startConnectProxy();
    try {
      const vars = Object.fromEntries(Object.entries(env).map(([k, v]) => [k, v(own)]));
      assert.deepEqual(await inEnvironment(vars, 'roundTrip', server.url, options?.(own)), { ok: true }, name);
      assert.deepEqual(tunnelsSince(own, 0).protocols, expected, name);
    } finally {
      await own.close();
    }
  }));
});

// A worker's process.env is a copy of its own: what the worker's code sees
// there is what its clients use, though the process's environment differs.
test('a worker thread\'s own process.env decides the proxy of the clients it makes', async () => {
  const own = await startConnectProxy();
  try {
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const { OmbrixDbClient } = require(workerData.addon);
      (async () => {
        const client = await OmbrixDbClient.connect(workerData.host, null, 'library');
        await client.write(['m v=1i 1'], 'db');
        const rows = [];
        for await (const row of await client.queryAsync({ database: 'db', query: 'SELECT 1 AS one' })) rows.push(row);
        await client.close();
        parentPort.postMessage(rows);
      })().catch((e) => parentPort.postMessage(String(e)));
    `, { eval: true, env: { HTTP_PROXY: own.url }, workerData: { addon: require.resolve('../index.js'), host: server.url } });
    // Listened for at once: a worker that ends as it answers may emit both in one turn.
    const exited = once(worker, 'exit');
    const [answer] = await once(worker, 'message');
    await exited;
    assert.deepEqual(answer, [{ one: 1 }]);
    assert.equal(process.env.HTTP_PROXY, undefined);
    assert.deepEqual(tunnelsSince(own, 0).protocols, BOTH);
  } finally {
    await own.close();
  }
});

test('credentials in the proxy URL reach the proxy as Proxy-Authorization on both transports', async () => {
  const url = proxy.url.replace('http://', 'http://user:s3cret@');
  const { protocols, tunnels } = await roundTrip({ proxy: url });
  assert.deepEqual(protocols, BOTH);
  const basic = `Basic ${Buffer.from('user:s3cret').toString('base64')}`;
  for (const t of tunnels) assert.equal(t.authorization, basic, t.protocol);
});

test('the server\'s answer through a new tunnel is the write\'s outcome, not the proxy\'s 200', async () => {
  const own = await startConnectProxy();
  const client = await OmbrixDbClient.connect(server.url, null, null, { proxy: own.url });
  try {
    // The first write opens the tunnel; the server refuses the line.
    await assert.rejects(client.write(['no fields here'], 'db'), (e) => e.message === 'Unknown' && e.status === 400);
    await client.write(['m v=1i 1'], 'db');
  } finally {
    await client.close();
    await own.close();
  }
});

test('a dead proxy fails connecting and writing with a message that names it, never its password', async () => {
  const secret = 'pa55word';
  const withPassword = (url) => url.replace('http://', `http://user:${secret}@`);
  const refused = (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.match(e.message, /^error connecting: /);
    assert.ok(e.message.endsWith(`(through the proxy ${dead})`), e.message);
    assert.ok(!e.message.includes(secret));
    return true;
  };
  await assert.rejects(OmbrixDbClient.connect(server.url, null, null, { proxy: withPassword(dead) }), refused);
  const { error } = await inEnvironment({ HTTP_PROXY: withPassword(dead) }, 'connect', server.url);
  refused(error);

  // A proxy that goes away under a connected client.
  const passing = await startConnectProxy();
  const client = await OmbrixDbClient.connect(server.url, null, null, { proxy: withPassword(passing.url) });
  await client.write(['m v=1i 1'], 'db');
  await passing.close();
  await assert.rejects(client.write(['m v=2i 2'], 'db'), (e) => {
    assert.equal(e.code, 'Cancelled');
    assert.ok(e.cause.message.endsWith(`(through the proxy ${passing.url})`), e.cause.message);
    assert.ok(!e.cause.message.includes(secret));
    return true;
  });
  await client.close();
});

test('a proxy option that is not an http URL or false is refused before connecting', async () => {
  const cases = [
    ['socks5://127.0.0.1:1080', /^Invalid proxy \(the proxy option\): only http:\/\/ proxies are supported$/],
    ['http://user:s3cret@127.0.0.1:8080/path', /a proxy URL has no path/],
    ['http://', /does not parse as a URL/],
    [true, /expected a proxy URL such as http:\/\/host:port, or false on FlightOptions\.proxy$/],
    [8080, /expected a proxy URL/],
    [null, /expected a proxy URL/],
  ];
  for (const [value, message] of cases) {
    const check = (e) => e.code === 'InvalidArg' && message.test(e.message) && !e.message.includes('s3cret');
    assert.throws(() => new OmbrixDbClient('http://127.0.0.1:9', null, null, { proxy: value }), check, String(value));
    await assert.rejects(OmbrixDbClient.connect('http://127.0.0.1:9', null, null, { proxy: value }), check, String(value));
  }
  assert.deepEqual(await inEnvironment({ HTTP_PROXY: 'ftp://user:s3cret@proxy:21' }, 'construct', 'http://127.0.0.1:9'),
    { error: { code: 'InvalidArg', message: 'Invalid proxy (HTTP_PROXY): only http:// proxies are supported' } });
});
