// What counts as delivered and answered: a body reaches the server at most
// once per write, and only a complete header block of bounded size is an
// answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { TestServer } from './support/http-server.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');

let server;
before(async () => { server = await TestServer.start(); });
after(async () => { await server.stop(); });

let serial = 0;
const freshDb = (label) => `${label}-${++serial}`;

async function rejectsCancelled(promise, cause) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.code, 'Cancelled');
    assert.equal(e.message, '');
    assert.ok(e.cause instanceof Error, 'a cause says what happened');
    assert.match(e.cause.message, cause);
    return true;
  });
}

// Requests for `database` once no more arrive for a while.
async function settledRequests(database) {
  await sleep(300);
  return server.requests.filter((r) => r.database === database);
}

test('a body read by the server on a reused connection that then breaks is not sent again', async () => {
  const cases = [
    // [rule, what the server does]
    [{ action: 'close' }, 'closes after every body'],
    [{ action: 'close', once: true }, 'closes after the first body, then accepts'],
    [{ action: 'reset', once: true }, 'resets after the first body, then accepts'],
  ];
  for (const [rule, label] of cases) {
    const client = new OmbrixDbClient(server.url);
    await client.write(['warm f=1'], freshDb('warm'));  // the next write reuses this connection
    const db = freshDb('once');
    await server.rule(db, rule);
    await rejectsCancelled(client.write(['m f=1'], db), /not sent again/);
    assert.equal((await settledRequests(db)).length, 1, label);
    await client.write(['m f=2'], freshDb('after'));  // the client goes on working
  }
});

test('a kept-alive connection that the server closed while idle is replaced and the write goes through', async () => {
  const client = new OmbrixDbClient(server.url);
  const first = freshDb('idle');
  await server.rule(first, { status: 204, thenClose: true });
  await client.write(['m f=1'], first);
  await sleep(100);  // the close reaches the client before its next write
  const db = freshDb('replaced');
  await client.write(['m f=2'], db);
  assert.equal((await settledRequests(db)).length, 1);
});

test('a header block that breaks off or grows too large is no answer', async () => {
  const client = new OmbrixDbClient(server.url);
  const cases = [
    // [rule, cause]
    [{ raw: 'HTTP/1.1 200 OK\r\nContent-Len' }, /header block/],
    [{ raw: 'HTTP/1.1 204 No Content\r\nDate: now\r\n' }, /header block/],
    [{ raw: 'HTTP/1.1 204 No Content\r\n', padHeaderBytes: 10 * 1024 * 1024 }, /header block is larger than/],
    [{ raw: 'HTTP/1.1 100 Continue\r\n', padHeaderBytes: 100 * 1024 }, /header block is larger than/],
    [{ raw: 'HTTP/1.1 100 Continue\r\n\r\n' }, /./],
  ];
  for (const [rule, cause] of cases) {
    const db = freshDb('header');
    await server.rule(db, rule);
    await rejectsCancelled(client.write(['m f=1'], db), cause);
    assert.equal((await settledRequests(db)).length, 1, JSON.stringify(rule).slice(0, 80));
  }
  await client.write(['m f=1'], freshDb('after'));
});

test('a complete header block is the answer, also when the connection closes right after it', async () => {
  const client = new OmbrixDbClient(server.url);
  const cases = [
    // [raw answer, outcome]
    ['HTTP/1.1 204 No Content\r\n\r\n', null],
    ['HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n', null],
    ['HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc', null],
    ['HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nslow down', 'Unknown'],
  ];
  for (const [raw, message] of cases) {
    const db = freshDb('complete');
    await server.rule(db, { raw });
    const outcome = client.write(['m f=1'], db);
    if (message === null) {
      assert.equal(await outcome, undefined, raw);
    } else {
      await assert.rejects(outcome, (e) => e.code === 'GenericFailure' && e.message === message
        && /503/.test(e.cause.message));
    }
  }
});

test('a server that answers 2xx before reading the body has answered', async () => {
  const client = new OmbrixDbClient(server.url);
  const line = `m s="${'x'.repeat(1000)}"`;
  const lines = Array.from({ length: 20000 }, () => line);  // 20 MB: more than the socket buffers hold
  for (const status of [204, 200]) {
    const db = freshDb('early');
    await server.rule(db, { early: status });
    assert.equal(await client.write(lines, db), undefined);
    const requests = await settledRequests(db);
    assert.equal(requests.length, 1);
    assert.equal(requests[0].early, true);
  }
});
