#!/usr/bin/env node
// Write throughput of OmbrixDbClient.write beside Node's fetch and node:http
// with a keep-alive agent, all posting the same line protocol bodies to one
// local sink (a child process answering 204):
//   10,000 sequential writes of 100 lines, 1,000 concurrent writes of 100
//   lines, and one write of 1,000,000 lines (each writer in its own child
//   process, so that its peak RSS can be read).
// The sequential case also runs a raw-socket client with no HTTP library (a
// prebuilt request head, one socket, the answer taken as soon as its header
// block ends): what any client can reach against this sink on this machine.
'use strict';
const { spawnSync } = require('node:child_process');
const http = require('node:http');
const net = require('node:net');

const { OmbrixDbClient } = require('..');
const { startSink } = require('./sink.js');

const SEQUENTIAL = 10000;
const CONCURRENT = 1000;
const LINES = 100;
const LARGE = 1000000;

const line = (i) => `cpu,host=server${String(i % 100).padStart(2, '0')},region=eu-west usage_user=${(i % 97) + 0.5},usage_system=3.25,idle=${i % 100}i ${1700000000000000000 + i}`;
const makeLines = (n, offset = 0) => Array.from({ length: n }, (_, i) => line(i + offset));

function writers(host) {
  const headers = { Authorization: 'Token bench', 'Content-Type': 'text/plain; charset=utf-8' };
  const url = `${host}/api/v3/write_lp?db=bench&precision=nanosecond`;
  const agent = new http.Agent({ keepAlive: true });
  const client = new OmbrixDbClient(host, 'bench');
  return {
    ombrix: (lines) => client.write(lines, 'bench'),
    fetch: async (lines) => {
      const res = await fetch(url, { method: 'POST', headers, body: lines.join('\n') });
      await res.arrayBuffer();
      if (res.status !== 204) throw new Error(`status ${res.status}`);
    },
    'node:http': (lines) => new Promise((resolve, reject) => {
      const body = lines.join('\n');
      const req = http.request(url, { method: 'POST', agent, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } }, (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 204 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
      });
      req.on('error', reject);
      req.end(body);
    }),
  };
}

// The ceiling for sequential writes: nothing between the lines and the socket
// but the join. Sequential use only: one request at a time on one socket.
async function rawSocketWriter(host) {
  const { hostname, port } = new URL(host);
  const socket = net.connect({ host: hostname, port: Number(port), noDelay: true });
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const head = (length) => `POST /api/v3/write_lp?db=bench&precision=nanosecond HTTP/1.1\r\nHost: ${hostname}:${port}\r\n` +
    `Authorization: Token bench\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ${length}\r\n\r\n`;
  let pending = null;
  let answer = '';
  socket.on('data', (chunk) => {
    answer += chunk.toString('latin1');
    if (!answer.includes('\r\n\r\n')) return;
    const done = pending;
    pending = null;
    if (answer.startsWith('HTTP/1.1 204')) done.resolve();
    else done.reject(new Error(`answer ${answer.split('\r\n')[0]}`));
    answer = '';
  });
  const write = (lines) => new Promise((resolve, reject) => {
    const body = lines.join('\n');
    pending = { resolve, reject };
    socket.write(head(Buffer.byteLength(body)) + body);
  });
  write.close = () => socket.destroy();
  return write;
}

function row(name, seconds, requests, bytes) {
  return { name, seconds, rps: requests / seconds, mbps: bytes / seconds / 1e6 };
}

function print(title, rows) {
  const best = rows.filter((r) => r.name !== 'ombrix' && r.name !== 'raw socket').reduce((a, b) => (a.rps > b.rps ? a : b));
  const ours = rows.find((r) => r.name === 'ombrix');
  console.log(`\n${title}`);
  for (const r of rows) {
    const extra = r.rss ? `  peak RSS ${(r.rss / 1e6).toFixed(0)} MB (${(r.rss / r.body).toFixed(2)}x body)` : '';
    console.log(`  ${r.name.padEnd(10)} ${r.seconds.toFixed(3)} s  ${r.rps.toFixed(1).padStart(9)} req/s  ${r.mbps.toFixed(1).padStart(7)} MB/s${extra}`);
  }
  console.log(`  ratio ombrix / ${best.name}: ${(ours.rps / best.rps).toFixed(2)}`);
  const raw = rows.find((r) => r.name === 'raw socket');
  if (raw) console.log(`  ceiling, raw socket / ${best.name}: ${(raw.rps / best.rps).toFixed(2)}`);
}

async function sequential(w, lines, bytes) {
  const rows = [];
  for (const [name, write] of Object.entries(w)) {
    for (let i = 0; i < 200; i++) await write(lines);  // warm-up
    const t = process.hrtime.bigint();
    for (let i = 0; i < SEQUENTIAL; i++) await write(lines);
    rows.push(row(name, Number(process.hrtime.bigint() - t) / 1e9, SEQUENTIAL, SEQUENTIAL * bytes));
  }
  return rows;
}

async function concurrent(w, lines, bytes) {
  const rows = [];
  for (const [name, write] of Object.entries(w)) {
    await Promise.all(Array.from({ length: 100 }, () => write(lines)));  // warm-up
    const t = process.hrtime.bigint();
    await Promise.all(Array.from({ length: CONCURRENT }, () => write(lines)));
    rows.push(row(name, Number(process.hrtime.bigint() - t) / 1e9, CONCURRENT, CONCURRENT * bytes));
  }
  return rows;
}

// One large write in a fresh process: its time and peak RSS, with the RSS
// the lines themselves take subtracted.
function large(host) {
  const rows = [];
  for (const name of ['ombrix', 'fetch', 'node:http']) {
    const r = spawnSync(process.execPath, [__filename, '--large', name, host], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${name}: ${r.stderr}`);
    const m = JSON.parse(r.stdout);
    rows.push({ ...row(name, m.seconds, 1, m.bytes), rss: m.rss, body: m.bytes });
  }
  return rows;
}

async function largeChild(name, host) {
  const lines = makeLines(LARGE);
  const bytes = Buffer.byteLength(lines.join('\n'));
  const write = writers(host)[name];
  global.gc?.();
  const base = process.memoryUsage().rss;
  const t = process.hrtime.bigint();
  await write(lines);
  const seconds = Number(process.hrtime.bigint() - t) / 1e9;
  const peak = process.resourceUsage().maxRSS * 1024;
  process.stdout.write(JSON.stringify({ seconds, bytes, rss: peak - base }));
  process.exit(0);
}

async function main() {
  const sink = await startSink();
  try {
    const lines = makeLines(LINES);
    const bytes = Buffer.byteLength(lines.join('\n'));
    const w = writers(sink.host);
    console.log(`bodies of ${LINES} lines: ${bytes} bytes`);
    const raw = await rawSocketWriter(sink.host);
    print(`${SEQUENTIAL} sequential writes of ${LINES} lines`, await sequential({ ...w, 'raw socket': raw }, lines, bytes));
    raw.close();
    print(`${CONCURRENT} concurrent writes of ${LINES} lines`, await concurrent(w, lines, bytes));
    print(`one write of ${LARGE} lines (peak RSS above the process's RSS with the lines built)`, large(sink.host));
  } finally {
    sink.child.kill();
  }
  process.exit(0);
}

if (process.argv[2] === '--large') largeChild(process.argv[3], process.argv[4]);
else main();
