import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import { TestServer } from './support/http-server.mjs';
import { startConnectProxy } from './support/connect-proxy.mjs';

const require = createRequire(import.meta.url);
const addon = require.resolve('../index.js');
const local = require.resolve('../packages/ombrixdb-local/lib/index.js');
const TOKEN = 'debug-secret-token';
const PROXY_PASSWORD = 'proxy-secret-password';

let server;
let proxy;
before(async () => {
  server = await TestServer.start();
  proxy = await startConnectProxy();
});
after(async () => {
  await proxy.close();
  await server.stop();
});

// Runs `code` in a child with NODE_DEBUG=ombrixdb (or `nodeDebug`), in an
// async function with OmbrixDbClient, HOST, TOKEN and PROXY; the proxy lives
// in this process, so the child is not waited for synchronously.
function runDebugged(code, nodeDebug = 'ombrixdb') {
  const child = spawn(process.execPath, ['-e', `
    const { OmbrixDbClient } = require(process.env.ADDON);
    const { HOST, TOKEN, PROXY } = process.env;
    (async () => { ${code} })().catch((e) => { console.error('failed', e); process.exitCode = 2; });
  `], {
    env: { ...process.env, NODE_DEBUG: nodeDebug, ADDON: addon, LOCAL: local, HOST: server.url, TOKEN,
      PROXY: `http://debug-user:${PROXY_PASSWORD}@127.0.0.1:${proxy.port}` },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const timer = setTimeout(() => child.kill(), 20000);
  return new Promise((resolve) => child.on('close', (status) => {
    clearTimeout(timer);
    resolve({ status, stderr });
  }));
}

test('NODE_DEBUG=ombrixdb prints connects and each write attempt with its status and delay, never the token or the proxy password', async () => {
  await server.rule('debug-retried', [{ status: 503 }, { status: 204 }]);
  await server.rule('debug-refused', { status: 400 });
  const { status, stderr } = await runDebugged(`
    const client = await OmbrixDbClient.connect(HOST, TOKEN, undefined, { proxy: PROXY });
    await client.write(['a f=1'], 'debug-plain');
    await client.write(['a f=1'], 'debug-retried', { gzip: false, retry: { maxRetries: 1, initialDelayMs: 5 } });
    await client.write(['a f=1'], 'debug-refused').catch(() => {});
    await client.close();
  `);
  assert.equal(status, 0, stderr);
  const lines = stderr.trim().split('\n');
  const expected = [
    /^OMBRIXDB \d+: connecting to http:\/\/127\.0\.0\.1:\d+ through http:\/\/debug-user:\*\*\*@127\.0\.0\.1:\d+\/?$/,
    /^OMBRIXDB \d+: connected to http:\/\/127\.0\.0\.1:\d+$/,
    /^OMBRIXDB \d+: write to debug-plain: attempt 1, status 204$/,
    /^OMBRIXDB \d+: write to debug-retried: attempt 1, status 503, retry in \d+ ms$/,
    /^OMBRIXDB \d+: write to debug-retried: attempt 2, status 204$/,
    /^OMBRIXDB \d+: write to debug-refused: attempt 1, status 400, not retried$/,
    /^OMBRIXDB \d+: closed the client$/,
  ];
  for (const pattern of expected) assert.ok(lines.some((line) => pattern.test(line)), `${pattern} in\n${stderr}`);
  assert.ok(!stderr.includes(TOKEN), 'never the token');
  assert.ok(!stderr.includes(PROXY_PASSWORD), 'never the proxy password');
  assert.ok(proxy.tunnels.length > 0, 'the client went through the proxy');
});

test('a reconnect shows as the channel\'s states, and each query its start and end', { timeout: 60000 }, async () => {
  const { status, stderr } = await runDebugged(`
    const { startServer } = require(process.env.LOCAL);
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const first = await startServer();
    const client = await OmbrixDbClient.connect(first.url, TOKEN, 'library', { proxy: false });
    await first.close();
    await sleep(300);
    const second = await startServer({ port: first.port });
    await client.write(['m v=1i 1'], 'db');
    for (let i = 0; i < 50; i++) {
      try {
        const reader = (await client.queryAsync({ database: 'db', query: 'SELECT 1 AS one' })).getReader();
        while (!(await reader.read()).done);
        break;
      } catch {
        await sleep(100);
      }
    }
    await client.close();
    await second.close();
  `);
  assert.equal(status, 0, stderr);
  const states = [...stderr.matchAll(/: channel to http:\/\/127\.0\.0\.1:\d+: (\w+)$/gm)].map((m) => m[1]);
  const gone = states.findIndex((state) => state === 'IDLE' || state === 'TRANSIENT_FAILURE');
  assert.ok(gone >= 0, `the channel left READY:\n${stderr}`);
  assert.ok(states.slice(gone).includes('CONNECTING') && states.at(-1) === 'READY', `it reconnected:\n${stderr}`);
  // Each query's start and end.
  assert.match(stderr, /: query to db started \(sql, library\)$/m);
  assert.match(stderr, /: query to db ended: 1 rows$/m);
  assert.ok(!stderr.includes(TOKEN));
});

test('without NODE_DEBUG nothing is printed', async () => {
  const { status, stderr } = await runDebugged(`
    const c = await OmbrixDbClient.connect(HOST); await c.write(['a f=1'], 'quiet'); await c.close();
  `, '');
  assert.equal(status, 0);
  assert.equal(stderr, '');
});
