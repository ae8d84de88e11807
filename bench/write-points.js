#!/usr/bin/env node
// 1,000,000 points built with Point and written with OmbrixDbClient.write
// (formatted natively inside the call), beside plain JavaScript building the
// same lines as strings and posting them with node:http (keep-alive), to the
// same local sink. Both in batches of 10,000 points per request, awaited in
// turn; each side checks that the sink received the same number of bytes.
// Usage: node bench/write-points.js [points] [rounds]
'use strict';
const http = require('node:http');

const { OmbrixDbClient, Point } = require('..');
const { startSink } = require('./sink.js');

const COUNT = Number(process.argv[2] || 1_000_000);
const ROUNDS = Number(process.argv[3] || 3);
const BATCH = 10000;
const BASE_TIME = 1700000000000000000n;
const hosts = Array.from({ length: 64 }, (_, i) => `server-${i}.example`);
const regions = ['eu west', 'us,east', 'ap-south'];

const escapeKey = (s) => (/[,= \\\n\r]/.test(s) ? s.replace(/[,= \\]/g, '\\$&').replace(/\n/g, '\\n').replace(/\r/g, '\\r') : s);
const usage = (i) => (i % 1000) / 8;

function nativeBatch(from) {
  const points = new Array(BATCH);
  for (let j = 0; j < BATCH; j++) {
    const i = from + j;
    const p = new Point('cpu');
    p.setTag('host', hosts[i % 64]);
    p.setTag('region', regions[i % 3]);
    p.setFloatField('usage', usage(i));
    p.setFloatField('system', 3.25);
    p.setIntField('procs', i % 500);
    p.timestamp = BASE_TIME + BigInt(i);
    points[j] = p;
  }
  return points;
}

// The same line, built the way a JavaScript program would.
function jsLine(i) {
  return `cpu,host=${escapeKey(hosts[i % 64])},region=${escapeKey(regions[i % 3])} ` +
    `procs=${i % 500}i,system=3.25,usage=${usage(i)} ${BASE_TIME + BigInt(i)}`;
}

function jsBatch(from) {
  const lines = new Array(BATCH);
  for (let j = 0; j < BATCH; j++) lines[j] = jsLine(from + j);
  return lines.join('\n');
}

const stats = (sink) => new Promise((resolve) => {
  sink.child.once('message', resolve);
  sink.child.send('stats');
});

async function main() {
  const sink = await startSink();
  const client = new OmbrixDbClient(sink.host, 'bench');
  const agent = new http.Agent({ keepAlive: true });
  const url = `${sink.host}/api/v3/write_lp?db=bench&precision=nanosecond`;
  const headers = { Authorization: 'Token bench', 'Content-Type': 'text/plain; charset=utf-8' };
  let building = 0n;  // time spent making the points (ombrix) or the body text (js)
  const sides = {
    ombrix: (from) => {
      const t = process.hrtime.bigint();
      const points = nativeBatch(from);
      building += process.hrtime.bigint() - t;
      return client.write(points, 'bench');
    },
    'js+node:http': (from) => new Promise((resolve, reject) => {
      const t = process.hrtime.bigint();
      const body = jsBatch(from);
      building += process.hrtime.bigint() - t;
      const req = http.request(url, { method: 'POST', agent, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } }, (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 204 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
      });
      req.on('error', reject);
      req.end(body);
    }),
  };
  const best = {};
  const bytes = {};
  const bestBuilding = {};
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, write] of Object.entries(sides)) {
      const before = await stats(sink);
      building = 0n;
      const t = process.hrtime.bigint();
      for (let from = 0; from < COUNT; from += BATCH) await write(from);
      const seconds = Number(process.hrtime.bigint() - t) / 1e9;
      bytes[name] = (await stats(sink)).bytes - before.bytes;
      if (seconds < (best[name] ?? Infinity)) bestBuilding[name] = Number(building) / 1e9;
      best[name] = Math.min(best[name] ?? Infinity, seconds);
    }
  }
  if (bytes.ombrix !== bytes['js+node:http']) throw new Error(`bodies differ: ${JSON.stringify(bytes)}`);
  console.log(`${COUNT.toLocaleString('en')} points, ${BATCH.toLocaleString('en')} per request, best of ${ROUNDS}:`);
  for (const [name, seconds] of Object.entries(best)) {
    console.log(`  ${name.padEnd(13)} ${seconds.toFixed(3)} s  ${Math.round(COUNT / seconds).toLocaleString('en').padStart(10)} points/s  ${(bytes[name] / seconds / 1e6).toFixed(1)} MB/s`);
  }
  console.log(`  ratio ombrix / js+node:http: ${(best['js+node:http'] / best.ombrix).toFixed(2)}`);
  console.log(`  ombrix: ${bestBuilding.ombrix.toFixed(3)} s building the Points, ` +
    `${(best.ombrix - bestBuilding.ombrix).toFixed(3)} s in write (formatting and sending)`);
  console.log(`  js: ${bestBuilding['js+node:http'].toFixed(3)} s building and joining the lines, ` +
    `${(best['js+node:http'] - bestBuilding['js+node:http']).toFixed(3)} s in node:http`);
  sink.child.disconnect();
  agent.destroy();
  await client.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
