// The local server under load that a misbehaving client makes: query texts
// within bounds, queries off the calling process's thread pool and limited in
// number, a memory budget across write bodies, databases that cost what they
// hold. The server is a process of its own, measured from /proc.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import dns from 'node:dns/promises';
import fs from 'node:fs/promises';
import http from 'node:http';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { post } from './support/http-write.mjs';
import { doGet, query, sqlTicket, columnValues, grpc } from './support/flight-client.mjs';
import { processStatus, cpuTicks } from './support/process-stats.mjs';
import { withServer } from './support/local-server.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');

// Runs for minutes unless it is stopped.
const ENDLESS = 'SELECT count(*) AS n FROM range(100000) a, range(100000) b WHERE a.range + b.range = -1';
const nested = (depth) => `SELECT 1 ${'/*'.repeat(depth)} x ${'*/'.repeat(depth)}`;

// A DoGet left running; cancel() ends it, `done` settles with its outcome.
function startQuery(client, db, sql) {
  const call = client.DoGet({ ticket: Buffer.from(JSON.stringify(sqlTicket(db, sql))) });
  const done = new Promise((resolve) => {
    call.on('data', () => {});
    call.on('error', (err) => resolve(err));
    call.on('end', () => resolve(null));
  });
  return { cancel: () => call.cancel(), done };
}

async function elapsedMs(step) {
  const start = process.hrtime.bigint();
  await step();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// CPU ticks (1/100 s) that the process uses in half a second.
async function busyTicks(pid) {
  const before = cpuTicks(pid);
  await sleep(500);
  return cpuTicks(pid) - before;
}

// Whether the process comes to rest (under 10 ticks in half a second) within
// a few seconds; a stopped query leaves nothing running.
async function comesToRest(pid) {
  for (let i = 0; i < 6; i++) if (await busyTicks(pid) < 10) return true;
  return false;
}

test('query texts are bounded in length and comment depth; comment marks inside quotes are text', async () => {
  await withServer({}, async (server, client) => {
    assert.equal((await post(server.url, '/api/v3/write_lp?db=texts', 'm x=1 1')).status, 204);
    const limit = 256 * 1024;
    const padded = (bytes) => `SELECT 1 AS one --${'x'.repeat(bytes - 'SELECT 1 AS one --'.length)}`;
    const refused = [
      [padded(limit + 1), /^query text longer than 262144 bytes$/],
      [`SELECT 'é${'x'.repeat(limit - 10)}'`, /^query text longer than 262144 bytes$/], // bytes, not characters
      [nested(33), /^comments nested deeper than 32 levels$/],
      [nested(60000), /^comments nested deeper than 32 levels$/],
      ["SELECT E'\\'' AS a, * FROM checkpoint() -- '", /^the table function checkpoint\(\) is not available/],
    ];
    for (const [sql, details] of refused) {
      await assert.rejects(doGet(client, sqlTicket('texts', sql)), (err) => {
        assert.equal(err.code, grpc.status.INVALID_ARGUMENT, sql.slice(0, 60));
        assert.match(err.details, details);
        return true;
      });
    }
    const served = [
      [padded(limit), 'one', [1]],
      [nested(32), '1', [1]],
      [`SELECT '${'/*'.repeat(100)}' AS s`, 's', ['/*'.repeat(100)]],
      [`SELECT $$${'/*'.repeat(100)}$$ AS s`, 's', ['/*'.repeat(100)]],
      [`SELECT 1 AS "${'/*'.repeat(40)}"`, '/*'.repeat(40), [1]],
      ["SELECT E'\\'/*' AS s", 's', ["'/*"]],
      ['SELECT count(*) AS checkpoint FROM m', 'checkpoint', [1n]],
    ];
    for (const [sql, column, values] of served) {
      const { table } = await query(client, sqlTicket('texts', sql));
      assert.deepStrictEqual(columnValues(table, column), values, sql.slice(0, 60));
    }
  });
});

test('while texts of nested comments and endless queries run, the calling process reads files and resolves names, ' +
  'and another database is written, each within 100 ms (the median of five); cancelled queries stop', { timeout: 60000 }, async () => {
  await withServer({}, async (server, client) => {
    assert.equal((await post(server.url, '/api/v3/write_lp?db=load', 'm x=1 1')).status, 204);
    assert.equal((await post(server.url, '/api/v3/write_lp?db=other', 'm x=1 1')).status, 204);
    const endless = Array.from({ length: 4 }, () => startQuery(client, 'load', ENDLESS));
    const comments = Array.from({ length: 16 },
      (_, i) => doGet(client, sqlTicket('load', nested(64000 + i))).then(() => null, (err) => err));
    await sleep(300);
    // Work stuck behind the queries would take seconds every time; the median
    // lets one sample through that a loaded machine (or a sanitizer) delayed.
    const samples = { read: [], lookup: [], write: [] };
    for (let i = 0; i < 5; i++) {
      samples.read.push(await elapsedMs(() => fs.readFile(new URL(import.meta.url))));
      samples.lookup.push(await elapsedMs(() => dns.lookup('localhost')));
      samples.write.push(await elapsedMs(async () => {
        assert.equal((await post(server.url, '/api/v3/write_lp?db=other', `m x=2 ${i + 2}`)).status, 204);
      }));
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    for (const [name, times] of Object.entries(samples)) {
      assert.ok(median(times) < 100, `${name}: ${times.map((t) => t.toFixed(1)).join(', ')} ms`);
    }
    for (const refused of await Promise.all(comments)) assert.equal(refused?.code, grpc.status.INVALID_ARGUMENT);
    assert.ok(await busyTicks(server.pid) > 20, 'the endless queries keep the engine busy');
    for (const q of endless) q.cancel();
    for (const q of endless) assert.equal((await q.done)?.code, grpc.status.CANCELLED);
    assert.ok(await comesToRest(server.pid), 'the server stops working once the queries are cancelled');
  });
});

test('queries beyond those running wait their turn, and beyond the waiting room are refused', { timeout: 60000 }, async () => {
  await withServer({}, async (server, client) => {
    assert.equal((await post(server.url, '/api/v3/write_lp?db=busy', 'm x=1 1')).status, 204);
    const held = Array.from({ length: 8 + 64 }, () => startQuery(client, 'busy', ENDLESS));
    // Until all have arrived, a probe waits and gives up at its deadline.
    let refusal;
    for (let i = 0; i < 50 && refusal?.code !== grpc.status.RESOURCE_EXHAUSTED; i++) {
      refusal = await doGet(client, sqlTicket('busy', 'SELECT 1'), { timeoutMs: 200 }).then(() => null, (err) => err);
    }
    assert.equal(refusal?.code, grpc.status.RESOURCE_EXHAUSTED, refusal?.details);
    assert.equal(refusal.details, 'the server is busy: 8 queries running and 64 waiting');
    for (const q of held) q.cancel();
    await Promise.all(held.map((q) => q.done));
    // The server learns of the cancellations a little after the client.
    let answer;
    for (let i = 0; i < 50 && !answer?.table; i++) {
      answer = await query(client, sqlTicket('busy', 'SELECT count(*) AS n FROM m'), { timeoutMs: 1000 }).catch((err) => err);
      if (!answer.table) await sleep(100);
    }
    assert.deepStrictEqual(columnValues(answer.table, 'n'), [1n], 'cancelled queries, running or waiting, gave back their turns');
    assert.ok(await comesToRest(server.pid), 'and stopped');
  });
});

// A gzip body whose trailer says it is empty: a first member that inflates
// to 80 MiB of short lines, then an empty one.
function forgedBomb() {
  const huge = zlib.gzipSync(Buffer.from('b v=1 1\n'.repeat(10 * 1024 * 1024)), { level: 9 });
  return Buffer.concat([huge, zlib.gzipSync(Buffer.alloc(0))]);
}

// 40 MiB of short lines, each a row, and a last line that fails the write.
function failingBody() {
  const lines = [];
  for (let i = 0, size = 0; size < 40 * 1024 * 1024; i++) {
    lines.push(`b v=1 ${i}\n`);
    size += lines.at(-1).length;
  }
  lines.push('b v=oops 1\n');
  return zlib.gzipSync(Buffer.from(lines.join('')));
}

test('16 compressed bodies at once keep the server within its memory budget plus 150 MiB', { timeout: 60000 }, async () => {
  const budget = 256;
  await withServer({}, async (server) => {
    const bodies = [forgedBomb(), failingBody()];
    const gzip = { 'content-encoding': 'gzip' };
    const answers = await Promise.all(Array.from({ length: 16 },
      (_, i) => post(server.url, `/api/v3/write_lp?db=bomb${i}`, bodies[i % 2], { headers: gzip })));
    for (const [i, { status, headers, body }] of answers.entries()) {
      const expected = i % 2 === 0 ? [413] : [400, 503];
      assert.ok(expected.includes(status), `${status} ${JSON.stringify(body)}`);
      if (status === 503) assert.equal(headers['retry-after'], '1');
    }
    assert.ok(answers.some(({ status }) => status === 400), 'a failing body was admitted and parsed');
    const { peak } = processStatus(server.pid);
    assert.ok(peak <= budget + 150, `peak RSS ${peak.toFixed(0)} MiB`);
    assert.equal((await post(server.url, '/api/v3/write_lp?db=bomb0', 'b v=1 1')).status, 204, 'the budget is free again');
  }, { measured: true });
});

test('a body that would pass the budget answers 503 with Retry-After, and the client retries it through', { timeout: 30000 }, async () => {
  await withServer({ bodyBudgetBytes: 16 * 1024 * 1024 }, async (server, client) => {
    const alone = await post(server.url, '/api/v3/write_lp?db=budget', `m x=1 1\n${'#'.repeat(5 * 1024 * 1024)}`);
    assert.equal(alone.status, 413);
    assert.match(alone.body.error, /needs more than the server's memory budget of 16777216 bytes/);
    // A body on its way holds all of the budget until it ends (refused then,
    // as its text would need more).
    const { hostname, port } = new URL(server.url);
    const slow = http.request({ hostname, port, method: 'POST', path: '/api/v3/write_lp?db=budget',
      headers: { 'content-length': 16 * 1024 * 1024 } });
    const slowAnswer = new Promise((resolve, reject) => {
      slow.on('response', (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
      slow.on('error', reject);
    });
    slow.write('m x=1 1\n');
    await sleep(200);
    const refused = await post(server.url, '/api/v3/write_lp?db=budget', 'm x=2 2');
    assert.equal(refused.status, 503);
    assert.equal(refused.headers['retry-after'], '1');
    const writer = new OmbrixDbClient(server.url, undefined);
    const retried = writer.write(['m x=3 3'], 'budget', { gzip: false, retry: { maxRetries: 3 } });
    await sleep(300);
    slow.end(`#${'x'.repeat(16 * 1024 * 1024 - 10)}\n`);
    assert.equal(await slowAnswer, 413);
    await retried;
    const { table } = await query(client, sqlTicket('budget', 'SELECT x FROM m ORDER BY time'));
    assert.deepStrictEqual(columnValues(table, 'x'), [3]);
  });
});

test('2,000 databases leave the server with at most 100 threads and 2 MiB of memory each', { timeout: 120000 }, async () => {
  await withServer({}, async (server, client) => {
    assert.equal((await post(server.url, '/api/v3/write_lp?db=first', 'cpu,host=a usage=1 1')).status, 204);
    const before = processStatus(server.pid);
    const count = 2000;
    for (let i = 0; i < count; i += 20) {
      await Promise.all(Array.from({ length: 20 }, async (_, j) => {
        const res = await post(server.url, `/api/v3/write_lp?db=db-${i + j}`, `cpu,host=h${i + j} usage=${i + j} 1`);
        assert.equal(res.status, 204);
      }));
    }
    const after = processStatus(server.pid);
    assert.ok(after.threads <= 100, `${after.threads} threads`);
    const perDatabase = (after.rss - before.rss) / count;
    assert.ok(perDatabase <= 2, `${perDatabase.toFixed(3)} MiB per database`);
    const { table } = await query(client, sqlTicket('db-1234', 'SELECT host, usage FROM cpu'));
    assert.deepStrictEqual([columnValues(table, 'host'), columnValues(table, 'usage')], [['h1234'], [1234]]);
  }, { measured: true });
});
