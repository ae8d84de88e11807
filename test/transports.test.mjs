// What both transports share: the User-Agent they send, and how queries
// come back after the server was away.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { TestServer } from './support/http-server.mjs';
import { FlightServer } from './support/flight-server.mjs';
import { readAll, sleep } from './support/query-helpers.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');
const { version } = require('../package.json');

const servers = [];
after(async () => { await Promise.all(servers.map((s) => s.stop())); });

test('writes and queries send User-Agent "ombrixdb-client/<version>", gRPC appending its own after it', async () => {
  const http = await TestServer.start();
  const flight = await FlightServer.start();
  servers.push(http, flight);
  const writer = await OmbrixDbClient.connect(http.url);
  await writer.write(['m v=1i 1'], 'ua');
  await writer.write(['m v=1i 1'], 'ua-own', { gzip: false, headers: { 'User-Agent': 'my-app/2' } });
  const [plain] = await http.requestsFor('ua');
  assert.equal(plain.headers['user-agent'], `ombrixdb-client/${version}`);
  const [own] = await http.requestsFor('ua-own');
  assert.equal(own.headers['user-agent'], 'my-app/2', 'a header of the write options replaces it');

  const db = await flight.scenario('ua', {});
  const querier = await OmbrixDbClient.connect(flight.url, null, 'raw');
  await readAll(await querier.queryAsync({ database: db, query: 'q' }));
  const [call] = flight.calls(db);
  assert.ok(call.metadata['user-agent'].startsWith(`ombrixdb-client/${version} grpc-c++/`), call.metadata['user-agent']);
  await writer.close();
  await querier.close();
});

test('after the server was away for 10 s, a query succeeds within 1 s of it listening again; failures meanwhile are prompt', { timeout: 60000 }, async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-restart-'));
  const first = await startServer({ dataDir });
  const { port } = first;
  const client = await OmbrixDbClient.connect(first.url, null, 'library');
  await client.write(['m v=1i 1'], 'db');
  const query = () => client.queryAsync({ database: 'db', query: 'SELECT v FROM m' }).then(readAll);
  assert.deepEqual(await query(), [{ v: 1 }]);
  await first.close();

  // Queries every 100 ms until one succeeds after the server is back.
  const attempts = [];
  let second = null;
  let listeningAt = null;
  const down = Date.now();
  const restart = sleep(10000).then(async () => {
    second = await startServer({ port, dataDir });
    listeningAt = Date.now();
  });
  let recoveredAt = null;
  for (let i = 0; i < 300 && recoveredAt === null; i++) {
    const started = Date.now();
    try {
      await query();
      if (listeningAt !== null) recoveredAt = Date.now();
    } catch (e) {
      assert.equal(e.code, 'GenericFailure');
      attempts.push(Date.now() - started);
    }
    await sleep(100);
  }
  await restart;
  try {
    assert.ok(recoveredAt !== null, 'a query succeeded after the restart');
    assert.ok(recoveredAt - listeningAt <= 1000, `first success ${recoveredAt - listeningAt} ms after listening again`);
    // Each failed query while the server was away was answered at once.
    assert.ok(attempts.length >= 50, `${attempts.length} failed queries in ${listeningAt - down} ms`);
    assert.ok(Math.max(...attempts) < 1000, `slowest failure ${Math.max(...attempts)} ms`);
    await client.write(['m v=2i 2'], 'db');
    assert.deepEqual(await client.queryAsync({ database: 'db', query: 'SELECT v FROM m ORDER BY v' }).then(readAll),
      [{ v: 1 }, { v: 2 }]);
  } finally {
    await client.close();
    await second.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
