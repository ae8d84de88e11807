// One long run of every road through the module, for LeakSanitizer
// (scripts/dev/leak-check.sh) and for the RSS figures it prints: writes that
// succeed and fail, queries read to the end and cancelled, and points turned
// into line protocol. The servers run in child processes because query
// blocks this thread while DoGet waits for its headers.
// Usage: node --expose-gc test/leak/leak-check.mjs [scale, default 1];
// LEAK_ONLY=writes|queries|cancelled|stalled|points|controlled runs one road
// alone (controlled: points in writes, retries, aborts, batch writers and
// closed clients with an open stream).
import { readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { TestServer } from '../support/http-server.mjs';
import { FlightServer } from '../support/flight-server.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient, Point } = require('../../index.js');

const scale = Number(process.argv[2] ?? 1);
const counts = {
  writes: Math.round(10000 * scale),
  queriesRead: Math.round(1000 * scale),
  queriesCancelled: Math.round(1000 * scale),
  queriesStalled: Math.round(20 * scale),
  points: Math.round(10000 * scale),
  controlled: Math.round(2000 * scale),
};

const log = (...parts) => console.error('[leak-check]', ...parts);

async function collect() {
  for (let i = 0; i < 6; i++) {
    globalThis.gc?.();
    await sleep(20);
  }
}

const rssMiB = () => (process.memoryUsage().rss / 1048576).toFixed(1);
const heapMiB = () => (process.memoryUsage().heapUsed / 1048576).toFixed(1);
const threads = () => readdirSync('/proc/self/task').length;

const writeServer = await TestServer.start();
const flight = await FlightServer.start();
const gone = await TestServer.start();
await writeServer.rule('refused', { status: 500, body: 'no' });
await flight.scenario('rows', { batches: [[0, 20], [20, 20]] });
await writeServer.rule('busy', { status: 429 });
await writeServer.rule('slow', { status: 204, delayMs: 5000 });
await flight.scenario('drip', { batches: [[0, 2], [2, 2]], dripMs: 200 });
// Far more than the module reads ahead: a paused reader fills every buffer.
await flight.scenario('big', { batches: Array.from({ length: 400 }, (_, k) => [k * 100, 100]), padRows: 1000 });

const good = new OmbrixDbClient(writeServer.url, 'token');
const unreachable = new OmbrixDbClient(gone.url);
await gone.stop();
const readers = ['unsafe', 'library', 'raw'].map((s) => new OmbrixDbClient(flight.url, 'token', s));

// Half of the writes succeed; the rest is split between a refusal (500), a
// port where nothing listens and a URL that does not parse (its one line per
// write goes to standard output; the script filters it).
const badUrl = new OmbrixDbClient(`${writeServer.url} `);
const unexpected = [];
async function writes(n) {
  const batch = 500;
  for (let done = 0; done < n; done += batch) {
    const calls = [];
    for (let i = done; i < Math.min(n, done + batch); i++) {
      const kind = i % 6;
      if (kind < 3) calls.push(good.write([`m,k=${i} f=${i}i`], 'ok').then(() => 'ok'));
      else if (kind === 3) calls.push(good.write(['m f=1'], 'refused').catch((e) => e.code + ':' + e.message));
      else if (kind === 4) calls.push(unreachable.write(['m f=1'], 'x').catch((e) => e.code + ':' + e.message));
      else calls.push(badUrl.write(['m f=1'], 'x').catch((e) => e.code + ':' + e.message));
    }
    for (const outcome of await Promise.all(calls)) {
      if (!['ok', 'GenericFailure:Unknown', 'Cancelled:', 'GenericFailure:Error parsing URL']
        .includes(outcome)) unexpected.push(outcome);
    }
    writeServer.requests.length = 0;
  }
}

async function queries(n, cancel) {
  for (let i = 0; i < n; i++) {
    const stream = readers[i % 3].query({ database: 'rows', query: 'SELECT *' });
    if (cancel) {
      const reader = stream.getReader();
      const first = await reader.read();
      if (first.done) unexpected.push('empty stream');
      await reader.cancel();
    } else {
      let chunks = 0;
      for await (const _ of stream) chunks++;
      if (chunks !== (i % 3 === 2 ? 2 : 40)) unexpected.push(`chunks ${chunks}`);
    }
    if (i % 100 === 99) flight.events.length = 0;
  }
}

// Cancelled while the module waits for the reader, with messages read ahead.
async function stalledQueries(n) {
  for (let i = 0; i < n; i++) {
    const reader = readers[i % 3].query({ database: 'big', query: 'SELECT *' }).getReader();
    if ((await reader.read()).done) unexpected.push('empty stream');
    await sleep(100);
    await reader.cancel();
  }
  flight.events.length = 0;
}

const NAMES = ['m', 'cpu load', 'a,b', 'x=y', 'back\\slash', 'line\nfeed', 'é😀'];
function points(n) {
  let bytes = 0;
  for (let i = 0; i < n; i++) {
    const p = new Point(NAMES[i % NAMES.length]);
    p.setTag('host', NAMES[(i + 1) % NAMES.length]);
    p.setFloatField('f', i / 7);
    p.setIntField('i', -i);
    p.setUintegerField('u', 2n ** 64n - 1n);
    p.setStringField('s', `"quoted" ${i}\n`);
    p.setBooleanField('b', i % 2 === 0);
    p.timestamp = 1700000000000000000n + BigInt(i);
    bytes += p.toLineProtocol('ns').length;
  }
  return bytes;
}

const outcome = (p) => p.then(() => 'ok', (e) => (e?.name === 'AbortError' || e === 'stop' ? 'aborted' : `${e.code}:${e.message}`));
async function controlled(n) {
  const batch = 100;
  for (let done = 0; done < n; done += batch) {
    const calls = [];
    for (let i = done; i < Math.min(n, done + batch); i++) {
      const kind = i % 4;
      if (kind === 0) {
        const p = new Point('m');
        p.setIntField('i', i);
        calls.push([outcome(good.write([p, 'm f=1'], 'ok', { gzip: false, defaultTags: { dc: 'x' } })), 'ok']);
      } else if (kind === 1) {
        const retry = { maxRetries: 1, initialDelayMs: 0 };
        calls.push([outcome(good.write(['m f=1'], 'busy', { gzip: i % 8 === 1, retry })), 'GenericFailure:Unknown']);
      } else if (kind === 2) {
        calls.push([outcome(good.write(['m f=1'], 'ok', { gzip: false, signal: AbortSignal.abort() })), 'aborted']);
      } else {
        const controller = new AbortController();
        setTimeout(() => controller.abort('stop'), 5);
        calls.push([outcome(good.write(['m f=1'], 'slow', { gzip: false, signal: controller.signal })), 'aborted']);
      }
    }
    const writer = good.batchWriter('ok', { batchLines: 30 });
    await writer.write(...Array.from({ length: 100 }, (_, i) => `b f=${i}`));
    calls.push([outcome(writer.close()), 'ok']);
    const closing = new OmbrixDbClient(flight.url, undefined, 'library');
    const reader = closing.query({ database: 'drip', query: 'q' }).getReader();
    await reader.read();
    await closing.close();
    calls.push([outcome(reader.read().then(() => reader.read())), 'GenericFailure:Client is closed']);
    for (const [result, expected] of calls) {
      const got = await result;
      if (got !== expected) unexpected.push(`${got} instead of ${expected}`);
    }
    writeServer.requests.length = 0;
    flight.events.length = 0;
  }
}

const only = process.env.LEAK_ONLY;
const phase = (name) => !only || only === name;
async function round(fraction) {
  if (phase('writes')) await writes(Math.round(counts.writes * fraction));
  if (phase('queries')) await queries(Math.round(counts.queriesRead * fraction), false);
  if (phase('cancelled')) await queries(Math.round(counts.queriesCancelled * fraction), true);
  if (phase('stalled')) await stalledQueries(Math.round(counts.queriesStalled * fraction));
  if (phase('points')) points(Math.round(counts.points * fraction));
  if (phase('controlled')) await controlled(Math.round(counts.controlled * fraction));
  await collect();
}

// Warm-up: a tenth of everything, so that caches, pools and connections exist.
await round(0.1);
const warm = { rss: rssMiB(), threads: threads() };
log(`after warm-up: rss ${warm.rss} MiB (heap ${heapMiB()}), threads ${warm.threads}`);
const started = Date.now();
const quarters = [];
for (let q = 0; q < 4; q++) {
  await round(0.25);
  quarters.push(`${rssMiB()} (heap ${heapMiB()})`);
}
await sleep(200);
await collect();
const end = { rss: rssMiB(), threads: threads() };
log(`rss after each quarter: ${quarters.join(', ')} MiB`);
log(`after ${counts.writes} writes, ${counts.queriesRead} queries read, ${counts.queriesCancelled} cancelled, ` +
  `${counts.queriesStalled} cancelled while stalled, ` +
  `${counts.points} points, ${counts.controlled} controlled writes (${((Date.now() - started) / 1000).toFixed(1)} s): rss ${end.rss} MiB, threads ${end.threads}`);
log(`rss growth ${(end.rss - warm.rss).toFixed(1)} MiB`);

await writeServer.stop();
await flight.stop();
if (unexpected.length) {
  log(`${unexpected.length} unexpected outcomes, first: ${unexpected.slice(0, 5).join(' | ')}`);
  process.exitCode = 1;
}
