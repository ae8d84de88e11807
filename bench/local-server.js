#!/usr/bin/env node
// The local server end to end, beside the client's own rate: 500,000 rows of
// a realistic table (three tags, five fields, a tenth of one field null,
// nanosecond times) written by the client in writes of 10,000 lines, then
// `SELECT * FROM cpu ORDER BY time` read to the end with the Raw serializer.
// The client's rates are the same writes to a sink that only answers 204 and
// the same response replayed from memory by a grpc-js server; each server is
// a child process of its own, whose peak RSS is read from /proc. Last, a fresh
// server takes the largest body it admits, 64 MiB of short lines, once plain
// and once as a small gzip body, and its peak RSS is read after each.
//   node bench/local-server.js [--rows 500000] [--runs 3] [--cli path/to/cli.js]
// (--cli runs another version of the server, to compare in one run)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const zlib = require('node:zlib');
const { fork, spawn } = require('node:child_process');
const { parseArgs } = require('node:util');
const { OmbrixDbClient, Serializer } = require('..');

const { values: args } = parseArgs({
  options: {
    rows: { type: 'string', default: '500000' },
    runs: { type: 'string', default: '3' },
    cli: { type: 'string', default: path.join(__dirname, '..', 'packages', 'ombrixdb-local', 'lib', 'cli.js') },
  },
});
const ROWS = Number(args.rows);
const RUNS = Number(args.runs);
const WRITE_LINES = 10000;
const SQL = 'SELECT * FROM cpu ORDER BY time';

function makeLines() {
  const lines = new Array(ROWS);
  for (let i = 0; i < ROWS; i++) {
    const note = i % 10 === 0 ? '' : `,note="request ${i % 1000} ok"`;
    lines[i] = `cpu,host=server${String(i % 100).padStart(3, '0')},region=eu-west-${i % 4},cpu=cpu${i % 8} ` +
      `usage_user=${(i % 997) / 10},usage_system=${(i % 313) / 8},requests=${i * 7}i,up=${i % 3 !== 0}${note} ` +
      `${1700000000000000000n + BigInt(i) * 1000n}`;
  }
  return lines;
}

// Null once the process is gone.
function peakMb(pid) {
  let status = '';
  try {
    status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return null;
  }
  const match = /VmHWM:\s+(\d+)/.exec(status);
  return match ? Number(match[1]) / 1024 : null;
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startLocalServer() {
  const child = spawn(process.execPath, [args.cli, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`the local server exited with ${code}`)));
  });
  return { child, url };
}

async function startChild(file, argv = []) {
  const child = fork(path.join(__dirname, file), argv, { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const message = await new Promise((resolve) => child.once('message', resolve));
  return { child, url: `http://127.0.0.1:${message.port}` };
}

async function timedWrites(url, database, lines) {
  const client = new OmbrixDbClient(url, 'bench');
  const start = process.hrtime.bigint();
  for (let i = 0; i < lines.length; i += WRITE_LINES) await client.write(lines.slice(i, i + WRITE_LINES), database);
  return lines.length / (Number(process.hrtime.bigint() - start) / 1e9);
}

async function timedQuery(url, database) {
  const stream = new OmbrixDbClient(url, undefined, Serializer.Raw).query({ database, query: SQL });
  const start = process.hrtime.bigint();
  let bytes = 0;
  for await (const chunk of stream) bytes += chunk.length;
  return { rate: ROWS / (Number(process.hrtime.bigint() - start) / 1e9), bytes };
}

function post(url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${url}/api/v3/write_lp?db=big`, { method: 'POST', headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The largest admitted body: its time and the server's peak RSS after it.
async function largestBody() {
  const server = await startLocalServer();
  const line = 'b v=1 1\n';
  const plain = Buffer.from(line.repeat(Math.floor((64 * 1024 * 1024 - 1) / line.length)));
  const results = { idleRssMb: Math.round(peakMb(server.child.pid)) };
  for (const [name, body, headers] of [['plain', plain, {}], ['gzip', zlib.gzipSync(plain), { 'content-encoding': 'gzip' }]]) {
    const start = process.hrtime.bigint();
    // A server that runs out of memory drops the connection.
    const status = await post(server.url, body, headers).catch((err) => err.code);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const peak = peakMb(server.child.pid);
    const peakRssMb = peak === null ? null : Math.round(peak);
    results[name] = { bodyBytes: body.length, status, seconds: Number(seconds.toFixed(2)), peakRssMb };
    if (peakRssMb === null) break;
  }
  server.child.kill();
  return results;
}

async function main() {
  const lines = makeLines();
  const server = await startLocalServer();
  const sink = await startChild('write-sink.mjs');
  const writes = { server: [], client: [] };
  for (let run = 0; run < RUNS; run++) {
    writes.server.push(await timedWrites(server.url, `bench${run}`, lines));
    writes.client.push(await timedWrites(sink.url, 'bench', lines));
  }
  const replay = await startChild('flight-replay.mjs', [server.url, 'bench0', SQL]);
  const queries = { server: [], client: [] };
  let bytes = 0;
  for (let run = 0; run < RUNS + 1; run++) {
    const served = await timedQuery(server.url, 'bench0');
    const replayed = await timedQuery(replay.url, 'bench0');
    if (run === 0) continue; // warm-up
    queries.server.push(served.rate);
    queries.client.push(replayed.rate);
    bytes = served.bytes;
  }
  const serverPeak = peakMb(server.child.pid);
  for (const { child } of [server, sink, replay]) child.kill();
  const big = await largestBody();

  const result = {
    rows: ROWS,
    writeLines: WRITE_LINES,
    write: { serverPointsPerSec: Math.round(median(writes.server)), clientPointsPerSec: Math.round(median(writes.client)) },
    query: { serverRowsPerSec: Math.round(median(queries.server)), clientRowsPerSec: Math.round(median(queries.client)), rawBytes: bytes },
    serverPeakRssMb: Math.round(serverPeak),
    largestBody: big,
  };
  console.log(JSON.stringify(result));
  const row = (name, server, client, unit) => console.error(
    `${name.padEnd(6)} local server ${String(server).padStart(9)} ${unit}   client alone ${String(client).padStart(9)} ${unit}   ratio ${(server / client).toFixed(2)}`);
  row('write', result.write.serverPointsPerSec, result.write.clientPointsPerSec, 'points/s');
  row('query', result.query.serverRowsPerSec, result.query.clientRowsPerSec, 'rows/s  ');
  console.error(`local server peak RSS ${result.serverPeakRssMb} MB (${RUNS} databases of ${ROWS} rows in memory)`);
  for (const name of ['plain', 'gzip']) {
    const b = big[name];
    if (b === undefined) continue;
    console.error(`64 MiB of 8-byte lines, ${name} (${b.bodyBytes} bytes sent): ${b.status} in ${b.seconds} s, ` +
      (b.peakRssMb === null ? 'the server died' : `server peak RSS ${b.peakRssMb} MB (idle ${big.idleRssMb} MB)`));
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
